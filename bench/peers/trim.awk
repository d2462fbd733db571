# Third of three awk processes: form feeds to blanks, both ends trimmed of
# TAB LF VT FF CR and blanks, lines ended with CR LF.
BEGIN { ORS = "\r\n" }
{
    gsub(/\f/, " ")
    sub(/^[\t\n\v\f\r ]+/, "")
    sub(/[\t\n\v\f\r ]+$/, "")
    print
}
