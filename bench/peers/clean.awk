# pelko's cleaning in one awk program (run with mawk): see clean.pl for what
# it does. Assumes no Ctrl-Z, no NUL and a newline at the end.
BEGIN { ORS = "\r\n" }
{
    s = $0
    gsub(/\r/, "", s)
    n = length(s)
    for (i = 1; i <= n + 1; i += 79) {
        p = substr(s, i, 79)
        gsub(/   /, " ", p)
        gsub(/  /, " ", p)
        gsub(/\f/, " ", p)
        sub(/^[\t\n\v\f\r ]+/, "", p)
        sub(/[\t\n\v\f\r ]+$/, "", p)
        print p
    }
}
