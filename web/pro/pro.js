// Glimmerfold Pro's browser modules: the edition registers with the client,
// and each Pro feature (several vCenters in one report, schedules) adds its
// actions, places and pages in a module of its own, imported here.
import { register } from '../plugins.js';
import './vcenters.js';
import './schedules.js';

// The Pro modules' style sheet (the page takes style sheets of its own origin only).
const sheet = document.createElement('link');
sheet.rel = 'stylesheet';
sheet.href = new URL('pro.css', import.meta.url).href;
document.head.appendChild(sheet);

register({ name: 'pro' });
