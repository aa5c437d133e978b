/** What the page's dialog queue takes: a request that builds its dialog when shown and receives the choice. */

export interface DialogButton {
  choice: string;
  label: string;
  primary?: boolean;
}

export interface DialogSpec {
  title: string;
  text: string;
  level: "info" | "question" | "error";
  buttons: DialogButton[];
  /** The choice Escape gives. */
  cancel: string;
}

export interface DialogRequest {
  view: () => DialogSpec;
  body?: HTMLElement;
  answer: (choice: string) => void;
}

/** The dialog queue as the document's own questions use it; `withdraw` takes back the open ones of a tag. */
export interface DialogAsker {
  ask(request: DialogRequest, tag: string): void;
  withdraw(tag: string): void;
}

/** The diff view the recovery and close-check dialogs show: before against after, under a heading. */
export type DiffViewBuilder = (before: string, after: string, heading: string, label: string) => HTMLElement;
