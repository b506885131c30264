// The Pro pages' style sheet, added to the page once, beside the client's.
const ID = 'pro-style';

if (!document.getElementById(ID)) {
  const link = document.createElement('link');
  link.id = ID;
  link.rel = 'stylesheet';
  link.href = new URL('pro.css', import.meta.url).href;
  document.head.appendChild(link);
}
