// A formula drawn before KaTeX had loaded is typeset when it comes; each test file waits for a load it
// began, so that typesetting never runs after the file's page is gone.
import { afterAll } from "vitest";
import { katexSettled } from "../src/markdown/math";

afterAll(katexSettled);
