# Turns a program's --help text into a manual page (man(7) macros). The help text is plain:
#   a line "Heading:" at the start of a line opens a section;
#   "  TERM  what it does" (two blanks, then two or more between) is a tagged item, and the
#   lines indented further that follow it continue it;
#   "  key = values" is a machine key, its indented lines below its description;
#   other lines are running text; a blank line ends a paragraph.
# The usage line becomes the SYNOPSIS, put first as manual pages have it.
# Variables: name (the program), summary (its one-line description), section (1), source
# (the package and its version).
function esc(s) {
  gsub(/\\/, "\\e", s)
  gsub(/-/, "\\-", s)
  if (s ~ /^[.']/) s = "\\&" s
  return s
}
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
function emit(s) { body = body s "\n" }
BEGIN {
  upper = toupper(name)
  printf ".TH %s %s \"\" \"%s\" \"User Commands\"\n", upper, section, source
  print ".SH NAME"
  printf "%s \\- %s\n", esc(name), esc(summary)
  body = ".SH DESCRIPTION\n"
  item = 0
}
/^usage: / {
  line = $0; sub(/^usage: /, "", line)
  synopsis = ".SH SYNOPSIS\n" esc(line) "\n"
  emit(".SH OPTIONS")
  item = 0
  next
}
/^[A-Za-z][A-Za-z ]*:$/ {
  h = toupper(substr($0, 1, length($0) - 1))
  emit(".SH " h)
  item = 0
  next
}
/^$/ { if (!item) emit(".PP"); item = 0; next }
/^  [^ ]/ {
  line = substr($0, 3)
  emit(".TP")
  if (match(line, /  +/)) {
    emit("\\fB" esc(substr(line, 1, RSTART - 1)) "\\fR")
    emit(esc(substr(line, RSTART + RLENGTH)))
  } else {
    emit("\\fB" esc(line) "\\fR")
  }
  item = 1
  next
}
/^   / { emit(esc(trim($0))); next }
{ if (item) { emit(".PP"); item = 0 } emit(esc($0)) }
END { printf "%s%s", synopsis, body }
