/** The page's root element: the entry document's #app, else the body; it carries the class `mp-app`. */
export function mountRoot(doc: Document): HTMLElement {
  const root = doc.getElementById("app") ?? doc.body;
  root.classList.add("mp-app");
  return root;
}
