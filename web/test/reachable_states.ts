import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

/**
 * The editor states reachable from `root` through its objects' fields, arrays, maps and sets: what a state
 * keeps alive besides itself. The view and the page's elements are not followed.
 */
export function statesReachable(root: EditorState): number {
  const seen = new Set<object>();
  const queue: unknown[] = [root];
  let states = 0;
  while (queue.length > 0) {
    const value = queue.pop();
    if (value === null || typeof value !== "object" || seen.has(value) || value instanceof Node) continue;
    seen.add(value);
    if (value instanceof EditorView) continue;
    if (value instanceof EditorState) states++;
    if (value instanceof Map) { for (const entry of value) queue.push(...entry); }
    else if (value instanceof Set) queue.push(...value);
    for (const key of Reflect.ownKeys(value)) {
      const field = Object.getOwnPropertyDescriptor(value, key);
      if (field && "value" in field) queue.push(field.value);
    }
  }
  return states;
}
