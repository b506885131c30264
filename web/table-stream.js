// Reading GET /api/views/{id} as it streams in (see table.js for the model).

const ROWS_KEY = '"rows":[';
const ROW_BREAK = '},{"cells":';
const ROWS_END = '}],"';
const HEAD_LIMIT = 1 << 20;

// Reads the text of GET /api/views/{id} piece by piece. The server writes a
// view's members in a fixed order with the rows in the middle, so complete
// rows can be parsed while the rest is still arriving: the text between two
// rows is always the same few characters, which cannot occur inside a string
// (their quotation marks would be escaped). Text of any other shape is kept
// whole and parsed at the end.
export class ViewStream {
  constructor() {
    this.state = 'head'; // 'head', 'rows', 'tail' or 'whole'
    this.buf = '';
    this.head = null; // the members before the rows, once read
  }

  // Takes the next piece of text; returns the rows completed by it (as sent).
  push(text) {
    this.buf += text;
    if (this.state === 'head') {
      const at = this.buf.indexOf(ROWS_KEY);
      if (at < 0) {
        if (this.buf.length > HEAD_LIMIT) this.state = 'whole';
        return [];
      }
      try {
        this.head = JSON.parse(this.buf.slice(0, at) + '"rows":[]}');
      } catch {
        this.state = 'whole';
        return [];
      }
      this.buf = this.buf.slice(at + ROWS_KEY.length);
      this.state = 'rows';
    }
    if (this.state !== 'rows') return [];
    if (this.buf.startsWith(']')) { // no rows at all
      this.buf = this.buf.slice(1);
      this.state = 'tail';
      return [];
    }
    const end = this.buf.indexOf(ROWS_END);
    let upTo;
    if (end >= 0) {
      upTo = end + 1;
      this.state = 'tail';
    } else {
      const k = this.buf.lastIndexOf(ROW_BREAK);
      if (k < 0) return [];
      upTo = k + 1;
    }
    const rows = JSON.parse('[' + this.buf.slice(0, upTo) + ']');
    this.buf = this.buf.slice(upTo + 1); // past the comma between rows, or the bracket after the last
    return rows;
  }

  // The view's members other than its rows (and, for text read whole, the rows too).
  end() {
    if (this.state === 'whole' || this.state === 'head') {
      const v = JSON.parse(this.buf);
      this.buf = '';
      return v && typeof v === 'object' ? v : {};
    }
    if (this.state !== 'tail') throw new Error('the view ended inside its rows');
    const rest = this.buf.trim();
    this.buf = '';
    const tail = rest.startsWith(',') ? JSON.parse('{' + rest.slice(1)) : {};
    return { ...this.head, ...tail };
  }
}
