#!/usr/bin/env bash
# The layer check accepts a downward include and refuses an upward one or an
# unknown folder, so that it cannot pass by accident.
set -euo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/base" "$tmp/ui" "$tmp/app"
echo '#include "base/a.h"' > "$tmp/ui/b.h"
echo '#include "ui/b.h"' > "$tmp/app/c.cpp"
: > "$tmp/base/a.h"
bash "$check" "$tmp" >/dev/null || { echo "a tree with only downward includes was refused"; exit 1; }

echo '#include "app/c.h"' >> "$tmp/ui/b.h"
if bash "$check" "$tmp" 2>/dev/null; then echo "an upward include was not found"; exit 1; fi
sed -i '$d' "$tmp/ui/b.h"

# A system's header is for src/os alone, and each system's side keeps to itself.
mkdir -p "$tmp/os/posix" "$tmp/os/win32"
echo '#include <unistd.h>' > "$tmp/os/posix/e.cpp"
echo '#include "base/a.h"' >> "$tmp/os/posix/e.cpp"
bash "$check" "$tmp" >/dev/null || { echo "a system header in src/os was refused"; exit 1; }
for header in unistd.h sys/stat.h windows.h; do
  echo "#include <$header>" >> "$tmp/ui/b.h"
  if bash "$check" "$tmp" 2>/dev/null; then echo "<$header> outside src/os was not found"; exit 1; fi
  sed -i '$d' "$tmp/ui/b.h"
done
echo '#include "os/posix/e.h"' > "$tmp/os/win32/f.cpp"
if bash "$check" "$tmp" 2>/dev/null; then echo "os/win32 including os/posix was not found"; exit 1; fi
rm "$tmp/os/win32/f.cpp"

mkdir -p "$tmp/misc" && : > "$tmp/misc/d.h"
if bash "$check" "$tmp" 2>/dev/null; then echo "a folder outside the layers was not found"; exit 1; fi
echo "ok"
