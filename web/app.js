// The client shell.
import { call, signIn } from '/api.js';
import { el } from '/dom.js';
import { loadPlugins } from '/plugins.js';

async function main() {
  const root = document.getElementById('app');
  try {
    await signIn();
    await loadPlugins();
    await call('POST', '/api/ping');
    root.replaceChildren(el('h1', {}, 'Glimmerfold'), el('p', {}, 'Glimmerfold is running.'));
  } catch (err) {
    root.replaceChildren(el('h1', {}, 'Glimmerfold'), el('p', { class: 'error' }, err.message));
  }
}

main();
