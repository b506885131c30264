// The cache of recently shown views, kept by the view worker.

// The recently shown views, least recently shown first. Inserting a view
// drops the least recently shown ones until at most `views` remain and their
// cells add up to at most `cells`, never the view just inserted.
export class ViewCache {
  constructor({ views = 12, cells = 1500000 } = {}) {
    this.limits = { views, cells };
    this.map = new Map();
    this.generation = 0; // goes up with every clear
    this.reportGeneration = 0;
  }

  // Empties the cache when the report it holds views of has been replaced.
  follow(reportGeneration) {
    if (reportGeneration !== this.reportGeneration) {
      this.reportGeneration = reportGeneration;
      this.clear();
    }
  }

  clear() {
    this.map.clear();
    this.generation++;
  }

  has(id) {
    return this.map.has(id);
  }

  // The view, which becomes the most recently shown.
  get(id) {
    const v = this.map.get(id);
    if (v) {
      this.map.delete(id);
      this.map.set(id, v);
    }
    return v;
  }

  // since: the cache's generation when the view's loading began; a view
  // loaded across a clear is not kept.
  put(id, entry, since = this.generation) {
    if (since !== this.generation) return;
    this.map.delete(id);
    this.map.set(id, entry);
    let cells = 0;
    for (const e of this.map.values()) cells += e.cells;
    for (const [key, e] of this.map) {
      if (this.map.size <= this.limits.views && cells <= this.limits.cells) break;
      if (key === id) continue;
      this.map.delete(key);
      cells -= e.cells;
    }
  }

  // The ids, least recently shown first.
  ids() {
    return [...this.map.keys()];
  }
}
