/** What every extension of a document's editor can read about its document. */
import { Facet } from "@codemirror/state";
import { TableSizeStore } from "./table_sizes";

/** A file link of the note whose file does not exist, and why it cannot be followed, for the user. */
export interface MissingLink {
  target: string;
  reason: string;
}

export interface DocumentContextValue {
  docId: string;
  dir: () => string | null;
  /** The column widths and row heights of the document's tables. */
  sizes: TableSizeStore;
  /** Reports the view state at once, after a change of table sizes. */
  sizesChanged: () => void;
  tableHeights: Map<string, number>;
  openLink: (kind: string, target: string) => void;
  /** Which of the given file links name no file. */
  missingLinks: (targets: string[]) => Promise<MissingLink[]>;
  scrollToHeading: (text: string) => void;
  scrollToAnchor: (slug: string) => void;
}

const NO_CONTEXT: DocumentContextValue = {
  docId: "",
  dir: () => null,
  sizes: new TableSizeStore(),
  sizesChanged: () => {},
  tableHeights: new Map(),
  openLink: () => {},
  missingLinks: () => Promise.resolve([]),
  scrollToHeading: () => {},
  scrollToAnchor: () => {},
};

export const DocumentContext = Facet.define<DocumentContextValue, DocumentContextValue>({
  combine: (values) => values[0] ?? NO_CONTEXT,
});

/** The document's effective choice of rendering HTML, for the live preview and the tables to read. */
export const renderHtmlFacet = Facet.define<boolean, boolean>({ combine: (values) => values[0] ?? true });
