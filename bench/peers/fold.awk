# Second of three awk processes: "   " then "  " replaced by " ".
{
    gsub(/   /, " ")
    gsub(/  /, " ")
    print
}
