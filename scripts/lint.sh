#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the project's own .cpp files of a
# configured build folder's compile_commands.json. Quiet for clean files; prints
# the findings and exits 1 when there are any.
#   scripts/lint.sh BUILD_DIR [FILE_REGEX]
# FILE_REGEX (grep -E, matched against the path inside the repository) picks a
# subset, e.g. 'recorder/streaming|shared/audio'. LINT_JOBS (default 1) runs that
# many clang-tidy processes side by side, each at nice 10.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:?usage: scripts/lint.sh BUILD_DIR [FILE_REGEX]}"
FILTER="${2:-}"
JOBS="${LINT_JOBS:-1}"
BUILD="$(cd "$BUILD" && pwd)"
DB="$BUILD/compile_commands.json"
[ -f "$DB" ] || { echo "lint: $DB is missing (configure the build first)" >&2; exit 2; }
TIDY="$(command -v clang-tidy || command -v clang-tidy-14 || true)"
[ -n "$TIDY" ] || { echo "lint: clang-tidy is not installed (scripts/install-deps.sh)" >&2; exit 2; }

# The database's sources inside the repository, each once (a file built into
# several targets appears several times); no build folders (moc output).
mapfile -t FILES < <(python3 - "$DB" "$ROOT" <<'EOF'
import json, os, sys
db, root = sys.argv[1], sys.argv[2]
seen = set()
for e in json.load(open(db)):
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    rel = os.path.relpath(f, root)
    if rel.startswith("..") or not rel.endswith(".cpp"):
        continue
    first = rel.split(os.sep)[0]
    if first.startswith("build") or "_autogen" in rel:
        continue
    seen.add(rel)
print("\n".join(sorted(seen)))
EOF
)
if [ -n "$FILTER" ]; then
  mapfile -t FILES < <(printf '%s\n' "${FILES[@]}" | grep -E -- "$FILTER" || true)
fi
[ ${#FILES[@]} -gt 0 ] || { echo "lint: no files to check" >&2; exit 2; }

echo "lint: clang-tidy over ${#FILES[@]} files ($JOBS at a time)"
start=$SECONDS
cd "$ROOT"
# Each file's output is printed in one piece, and only when it has findings.
status=0
printf '%s\0' "${FILES[@]}" | xargs -0 -n1 -P"$JOBS" sh -c '
  out=$(nice -n 10 "$1" -p "$2" --quiet "$3" 2>&1) && exit 0
  printf "%s\n" "$out" | grep -Ev "^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$"
  exit 1' lint "$TIDY" "$BUILD" || status=1
if [ $status -ne 0 ]; then
  echo "lint: findings above (took $((SECONDS - start)) s)" >&2
  exit 1
fi
echo "lint: clean (took $((SECONDS - start)) s)"
