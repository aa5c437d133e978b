import { holdFirstKeys, openFirstLink } from "./bridge/first_link";

openFirstLink();
holdFirstKeys();
