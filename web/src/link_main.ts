import { openFirstLink } from "./bridge/first_link";

openFirstLink();
