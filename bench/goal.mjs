// The verdict each benchmark prints beside its figures: "goal: <what> (at most <limit>): <figure>, met|missed".
export function goal(what, figure, limit) {
  const met = Number.isFinite(figure) && figure >= 0 && figure <= limit;
  console.log(`goal: ${what} (at most ${limit}): ${figure.toFixed(2)}, ${met ? "met" : "missed"}`);
  return met;
}
