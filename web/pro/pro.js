// Glimmerfold Pro's browser modules: the edition registers with the client,
// and each Pro feature adds its actions, places and pages in a module of its
// own, imported here (several vCenters in one report and schedules register
// themselves when imported).
import { register } from '../plugins.js';
import './style.js';
import './vcenters.js';
import './schedules.js';
import { historyPlugin } from './history.js';
import { trendsPlugin } from './trends.js';
import { comparePlugin } from './compare.js';
import { reportPlugin } from './report.js';

register({ name: 'pro' });
register(historyPlugin);
register(trendsPlugin);
register(comparePlugin);
register(reportPlugin);
