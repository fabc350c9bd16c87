#!/usr/bin/env bash
# Writes a manual page from a program's own --help, so the two never drift.
#   make_man.sh PROGRAM NAME SUMMARY VERSION DATADIR OUTPUT
# For zelbrin-cli each command's own help follows under COMMANDS.
set -euo pipefail
program=$1 name=$2 summary=$3 version=$4 datadir=$5 output=$6

# Roff-safe text: backslashes and hyphens escaped, no line read as a request.
escape() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }
# A block of preformatted help text.
block() { printf '.nf\n'; escape; printf '.fi\n'; }

help=$("$program" --help)
upper=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
{
  printf '.TH %s 1 "" "Zelbrin %s" "User Commands"\n' "$upper" "$version"
  printf '.SH NAME\n%s \\- %s\n' "$(printf '%s' "$name" | escape)" "$(printf '%s' "$summary" | escape)"
  printf '.SH DESCRIPTION\n'
  # The help page's place in this build tree is no fact of an installation.
  printf '%s\n' "$help" | grep -v '^Help page: ' | block
  if [ "$name" = zelbrin-cli ]; then
    printf '.SH COMMANDS\n'
    # The command names: the indented first words of the "Commands:" list.
    for command in $(printf '%s\n' "$help" | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p'); do
      printf '.SS %s\n' "$command"
      "$program" "$command" --help | block
    done
    printf '.SH ENVIRONMENT\n.TP\n.B ZELBRIN_PASSWORD\nthe safe'"'"'s password when no \\-\\-password\\-file is given\n'
    printf '.SH SEE ALSO\n.BR zelbrin (1)\n'
  else
    printf '.SH FILES\n.TP\n.I %s/zelbrin/help.html\nthe help page\n' "$(printf '%s' "$datadir" | escape)"
    printf '.TP\n.I %s/zelbrin/zelbrin.conf\nthe key that remembered passwords are kept with\n' \
      "$(printf '%s' "$datadir" | escape)"
    printf '.SH SEE ALSO\n.BR zelbrin\\-cli (1)\n'
  fi
} >"$output.tmp"
mv "$output.tmp" "$output"
