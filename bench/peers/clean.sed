# Cleans each piece: "   " then "  " replaced by " ", form feeds to blanks,
# both ends trimmed of TAB VT FF CR and blanks, a CR before the newline.
# GNU sed, LC_ALL=C. The trims use \+, not *: an empty match on every line
# is work for nothing.
s/   / /g
s/  / /g
s/\f/ /g
s/^[\t\v\f\r ]\+//
s/[\t\v\f\r ]\+$//
s/$/\r/
