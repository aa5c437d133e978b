# The verdict each benchmark prints beside its figures (sourced).
# bench_goal <what> <figure> <limit>: prints "goal: <what> (at most <limit>): <figure>, met|missed"; a figure
# at or under the limit meets it, a missing one ("-", or negative for a failed run) misses it.
bench_goal() {
  awk -v what="$1" -v figure="$2" -v limit="$3" 'BEGIN {
    met = figure ~ /^[0-9.]+$/ && figure + 0 <= limit + 0
    printf "goal: %s (at most %s): %s, %s\n", what, limit, figure, met ? "met" : "missed"
  }'
}
