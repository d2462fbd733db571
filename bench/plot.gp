# MB/s by tool for the command benchmark, from command.tsv.
#   gnuplot -e "in='bench/results/command.tsv'; out='docs/performance.png'; title='...'" bench/plot.gp
if (!exists("in")) in = "bench/results/command.tsv"
if (!exists("out")) out = "docs/performance.png"
if (!exists("title")) title = "pelko and its peers: MB/s on the generated messy file"
set terminal pngcairo size 900,520 font "sans,11"
set output out
set datafile separator "\t"
set title title
set style fill solid 0.85 border -1
set boxwidth 0.6
set logscale y 10
set yrange [5:*]
set ylabel "MB/s (log scale, higher is faster)"
set xtics nomirror rotate by -20 left
set ytics nomirror
set grid ytics
set key off
# The bars stand at x = 0 .. rows - 1 (the heading line is skipped).
stats in using 5 every ::1 nooutput
set xrange [-0.6 : STATS_records - 0.4]
plot in using 0:5:(strcol(1) eq "pelko" ? 0xcc2222 : strcol(1) eq "cat" ? 0x888888 : 0x3366aa):xtic(2) \
       every ::1 with boxes lc rgb variable, \
     in using 0:($5 * 1.25):(sprintf("%.0f", $5)) every ::1 with labels
