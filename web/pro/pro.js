// Glimmerfold Pro's browser module: it registers the edition with the
// client; each Pro feature adds its action and page here as it is built.
import { register } from '../plugins.js';
import { historyPlugin } from './history.js';
import { trendsPlugin } from './trends.js';
import { comparePlugin } from './compare.js';
import { reportPlugin } from './report.js';

register({ name: 'pro' });
register(historyPlugin);
register(trendsPlugin);
register(comparePlugin);
register(reportPlugin);
