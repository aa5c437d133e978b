// The document context a preview test's editor gets: a folder, table sizes, and the links it followed
// noted in `opened`.
import type { DocumentContextValue } from "../src/view/document_context";
import { TableSizeStore } from "../src/view/table_sizes";

export function previewContext(dir: string | null = "/d", opened: string[][] = []): DocumentContextValue {
  return {
    docId: "d1",
    sizes: new TableSizeStore(),
    dir: () => dir,
    sizesChanged: () => {},
    tableHeights: new Map(),
    openLink: (kind, target) => void opened.push([kind, target]),
    missingLinks: () => Promise.resolve([]),
    scrollToHeading: (text) => void opened.push(["scrolled", text]),
    scrollToAnchor: (slug) => void opened.push(["anchor", slug]),
  };
}
