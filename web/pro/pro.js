// Glimmerfold Pro's browser module: it registers the edition with the
// client; each Pro feature adds its action and page here as it is built.
import { register } from '../plugins.js';

register({ name: 'pro' });
