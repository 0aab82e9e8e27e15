#!/bin/sh
# Renders each manual page with groff and with man, all warnings on, and
# fails if either prints anything on standard error; skips (exit 77),
# saying why, where either is missing.
# Usage: man_check.sh PAGE...
set -u
for tool in groff man; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done
failed=0
for page in "$@"; do
    for render in "groff -man -Tutf8 -ww -z" "man -l --warnings"; do
        if ! errors=$(LC_ALL=C.UTF-8 MANWIDTH=80 $render "$page" 2>&1 >/dev/null); then
            echo "$page: $render failed"
            failed=1
        fi
        if [ -n "$errors" ]; then
            echo "$page: $render: $errors"
            failed=1
        fi
    done
done
[ "$failed" -eq 0 ] && echo "rendered cleanly: $*"
exit "$failed"
