# pelko's cleaning in perl: standard input to standard output, byte for byte
# what pelko writes. Every CR is dropped; each line is cut into pieces of 79
# bytes (a line of 79k bytes ends with an empty piece); each piece has "   "
# then "  " replaced by " ", form feeds turned into blanks, and is trimmed of
# TAB LF VT FF CR and blanks at both ends, then written with CR LF. Assumes
# what genmessy writes: no Ctrl-Z, no NUL, a newline at the end.
use strict;
use warnings;

binmode STDIN;
binmode STDOUT;
while (my $line = <STDIN>) {
    $line =~ tr/\r//d;
    chomp $line;
    my $n = length $line;
    for (my $i = 0; $i <= $n; $i += 79) {
        my $p = substr($line, $i, 79);
        $p =~ s/   / /g;
        $p =~ s/  / /g;
        $p =~ tr/\f/ /;
        $p =~ s/^[\t\n\x0b\f\r ]+//;
        $p =~ s/[\t\n\x0b\f\r ]+\z//;
        print $p, "\r\n";
    }
}
