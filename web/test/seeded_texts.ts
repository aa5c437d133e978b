/** Numbers and short texts from a seeded generator, the same at every run, for tests over many shapes. */

/** A source of whole numbers below n, from the seed. */
export function seededInts(seed: number): (n: number) => number {
  let state = seed;
  return (n) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % n;
  };
}

/** `count` texts of 1 to `longest` pieces of the alphabet each. */
export function* seededTexts(alphabet: readonly string[], count: number, seed = 7,
  longest = 40): Generator<string> {
  const next = seededInts(seed);
  for (let i = 0; i < count; i++) {
    let text = "";
    for (let j = 1 + next(longest); j > 0; j--) text += alphabet[next(alphabet.length)];
    yield text;
  }
}
