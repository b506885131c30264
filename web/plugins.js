// Browser modules an edition adds; none in this build.
export async function loadPlugins(scripts = []) {
  for (const src of scripts) await import(src);
}
