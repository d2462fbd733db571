# First of three awk processes: drops every CR and cuts each line into pieces
# of 79 bytes (a line of 79k bytes ends with an empty piece), one a line.
{
    s = $0
    gsub(/\r/, "", s)
    n = length(s)
    for (i = 1; i <= n + 1; i += 79) print substr(s, i, 79)
}
