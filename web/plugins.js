// The registry for an edition's browser modules. A module calls register()
// when it loads; the client asks registered() whenever it draws a place that
// plug-ins may fill (sidebar groups, actions, the overview top, the connect
// screen).
const plugins = [];

export function register(plugin) {
  plugins.push(plugin);
}

export function registered() {
  return plugins.slice();
}
