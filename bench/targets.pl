# Reads the results of one run (command.tsv, rss.tsv, library.tsv,
# worstcase.tsv in the directory given) and prints, as markdown, the targets
# of the performance work with the figures measured against them.
#
#   perl bench/targets.pl bench/results
use strict;
use warnings;

my $dir = shift // 'bench/results';

sub rows {
    my ($file) = @_;
    open my $fh, '<', "$dir/$file" or return ();
    my $head = <$fh>;
    return () unless defined $head;
    chomp $head;
    my @names = split /\t/, $head, -1;
    my @rows;
    while (my $line = <$fh>) {
        chomp $line;
        my @f = split /\t/, $line, -1;
        my %r;
        @r{@names} = @f;
        push @rows, \%r;
    }
    return @rows;
}

sub num { my ($x) = @_; return defined $x && $x =~ /^[0-9.eE+-]+$/ }
sub yes { return $_[0] ? 'met' : '**not met**' }
sub f2 { return $_[0] >= 0.1 ? sprintf('%.2f', $_[0]) : sprintf('%.2g', $_[0]) }

my @out;
sub row { push @out, '| ' . join(' | ', @_) . ' |' }

row('target', 'measured', 'verdict');
push @out, '|---|---|---|';

# ---- The command ------------------------------------------------------------------
my %cmd = map { $_->{tool} => $_ } rows('command.tsv');
if (%cmd) {
    my ($fast) = sort { $a->{seconds} <=> $b->{seconds} }
      grep { $_->{tool} ne 'pelko' && $_->{tool} ne 'cat' } values %cmd;
    my $p = $cmd{pelko}{seconds};
    my $r = $fast->{seconds} / $p;
    my ($main) = rows('rss.tsv');
    my $on = $main ? " (on $main->{input})" : '';
    row('pelko at least 5 times faster than the fastest peer',
        "fastest peer$on: $fast->{label}, " . f2($r) . ' times pelko\'s time', yes($r >= 5));
    my $c = $p / $cmd{cat}{seconds};
    row('pelko at most 3 times the time of `cat` (beyond this issue: 2)', 'pelko ÷ cat: ' . f2($c),
        yes($c <= 3) . ($c <= 2 ? ' (2 met too)' : ''));
    my @differ = map { $_->{label} } grep { $_->{identical} eq 'DIFFERS' } values %cmd;
    row('peers\' outputs byte-identical to pelko\'s', @differ ? 'differ: ' . join(', ', @differ) : 'all identical (cmp)',
        yes(!@differ));
}

my @rss = rows('rss.tsv');
if (@rss) {
    my ($max) = sort { $b->{peak_rss_kb} <=> $a->{peak_rss_kb} } @rss;
    row('pelko\'s peak RSS under 8 MB', join(', ', map { "$_->{input}: " . sprintf('%.1f MB', $_->{peak_rss_kb} / 1024) } @rss),
        yes($max->{peak_rss_kb} < 8 * 1024));
    # "The same" is taken as within half a megabyte: no growth with the input.
    my ($small) = grep { $_->{input} eq '2 MB' } @rss;
    my ($big) = grep { $_->{input} eq '2 GB' } @rss;
    if ($small && $big) {
        my $d = $big->{peak_rss_kb} - $small->{peak_rss_kb};
        my $main = $rss[0];
        my $m = $main && $main != $big ? sprintf(', %+d KB from %s to 2 GB', $big->{peak_rss_kb} - $main->{peak_rss_kb}, $main->{input}) : '';
        row('the same peak RSS for 2 GB as for 2 MB (within 0.5 MB)', sprintf('%+d KB from 2 MB to 2 GB%s', $d, $m),
            yes(abs($d) <= 512));
    } else {
        row('the same peak RSS for 2 GB as for 2 MB', 'no 2 GB run (bench/command --big)', 'not measured');
    }
}

# ---- The library ------------------------------------------------------------------
my @lib = rows('library.tsv');
if (@lib) {
    my %t;
    $t{$_->{task}}{"$_->{kind}\t$_->{subject}"}{$_->{engine}} = $_->{ns_per_call} for @lib;
    my @ratios;
    for my $kind ('vowels bracketed', 'blank runs folded', 'literal word') {
        my $c = $t{gsub8MB}{"$kind\t8 MB"} or next;
        next unless num($c->{awklib}) && num($c->{'Lua 5.4'});
        push @ratios, [$kind, $c->{'Lua 5.4'} / $c->{awklib}];
    }
    if (@ratios) {
        row('gsub at least 2 times faster than Lua\'s string.gsub on 8 MB (`[aeiou]` by `<&>`, blank runs `[ \t]+` by one blank, a literal word)',
            join(', ', map { "$_->[0]: " . f2($_->[1]) } @ratios), yes(!grep { $_->[1] < 2 } @ratios));
    }
    my ($n, $slower, $log) = (0, 0, 0);
    my @worst;
    for my $key (sort keys %{ $t{match} }) {
        my $c = $t{match}{$key};
        next unless num($c->{awklib}) && num($c->{PCRE2});
        my $r = $c->{PCRE2} / $c->{awklib};
        ++$n;
        $log += log $r;
        if ($r < 1) {
            ++$slower;
            my ($kind, $subject) = split /\t/, $key;
            push @worst, [$r, "$kind on $subject"];
        }
    }
    if ($n) {
        @worst = sort { $a->[0] <=> $b->[0] } @worst;
        my $list = join(', ', map { "$_->[1] (" . f2($_->[0]) . ')' } @worst[0 .. ($#worst < 2 ? $#worst : 2)]);
        row('match no slower than PCRE2\'s interpreter on the shared pattern table',
            sprintf('PCRE2 ÷ awklib: geometric mean %.2f over %d rows; awklib slower on %d%s', exp($log / $n), $n,
                $slower, $slower ? " (slowest: $list)" : ''),
            yes($slower == 0));
    }
}

# ---- Worst cases ------------------------------------------------------------------
my @wc = rows('worstcase.tsv');
if (@wc || @lib) {
    my @crash = grep { $_->{engine} eq 'awklib' && $_->{ns_per_call} =~ /crashed/ } @wc, @lib;
    my @peer = grep { $_->{engine} ne 'awklib' && ($_->{ns_per_call} // '') =~ /crashed/ } @wc, @lib;
    my %peer = map { $_->{engine} => 1 } @peer;
    row('no stack overflow anywhere (8 MB stack)',
        (@crash ? scalar(@crash) . ' awklib cases crashed' : 'awklib: no crash') .
          (%peer ? '; crashed among the peers: ' . join(', ', sort keys %peer) : ''),
        yes(!@crash));
}
if (@wc) {
    my %w;
    $w{$_->{series}}{$_->{step}}{$_->{engine}} = $_->{ns_per_call} for @wc;
    # The quadratic case: on both subjects; the one holding the alphabet is
    # the one no check for missing bytes can dismiss.
    my @q;
    my ($ok, $all) = (1, 1);
    for my $tail (sort { ($b =~ /starts with/) <=> ($a =~ /starts with/) } grep { /ABCDEFGHIJKLMNOPQRSTUVWXYZ/ } keys %w) {
        my @r;
        for my $step ('1 KB', '10 KB', '100 KB') {
            my $c = $w{$tail}{$step} or next;
            if (num($c->{awklib}) && num($c->{'Lua 5.4'})) {
                my $x = $c->{awklib} / $c->{'Lua 5.4'};
                push @r, "$step " . f2($x);
                $ok = 0 if $x > 2;
            } else {
                push @r, "$step not measured";
                $all = 0;
            }
        }
        my $which = $tail =~ /starts with/ ? 'text starting with the alphabet' : 'text lacking letters of the tail';
        push @q, "$which: " . join(', ', @r);
    }
    if (@q) {
        row('the quadratic case within 2 times of Lua\'s time', 'awklib ÷ Lua, ' . join('; ', @q),
            !$ok ? yes(0) : $all ? yes(1) : 'not measured in full');
    }
    my @e;
    my $exponential = 0;
    for my $chain (sort grep { /alternations/ } keys %w) {
        my @k = sort { $a <=> $b } grep { num($w{$chain}{$_}{awklib}) } keys %{ $w{$chain} };
        next unless @k >= 2;
        my ($k0, $k1) = ($k[0], $k[-1]);
        my $per = ($w{$chain}{$k1}{awklib} / $w{$chain}{$k0}{awklib})**(1 / ($k1 - $k0));
        $exponential = 1 if $per > 1.3;
        push @e, sprintf('%s: × %.2f per group from k = %d to %d (%s at k = %d)',
            $chain =~ /cb/ ? 'then `cb`' : 'a\'s only', $per, $k0, $k1, fmt_ns($w{$chain}{$k1}{awklib}), $k1);
    }
    if (@e) {
        row('an exponential case made polynomial, or reported with its growth',
            '`(a\\|a)` chains, ' . join('; ', @e), $exponential ? 'reported (exponential)' : 'met (polynomial)');
    }
    my @g;
    for my $nested (sort grep { /Nested/ } keys %w) {
        my @n = sort { $a <=> $b } grep { num($w{$nested}{$_}{awklib}) } keys %{ $w{$nested} };
        next unless @n >= 2;
        my ($a, $b) = @n[0, -1];
        my $e = log($w{$nested}{$b}{awklib} / $w{$nested}{$a}{awklib}) / log($b / $a);
        push @g, sprintf('%s: n to the power %.1f from n = %d to %d (%s at n = %d)',
            $nested =~ /cb/ ? 'then `cb`' : 'a\'s only', $e, $a, $b, fmt_ns($w{$nested}{$b}{awklib}), $b);
    }
    row('nested closures (`a*a*a*a*a*b`): growth of awklib\'s time', join('; ', @g), 'reported') if @g;
}

sub fmt_ns {
    my ($ns) = @_;
    return sprintf('%.0f ns', $ns) if $ns < 1e3;
    return sprintf('%.3g µs', $ns / 1e3) if $ns < 1e6;
    return sprintf('%.3g ms', $ns / 1e6) if $ns < 1e9;
    return sprintf('%.3g s', $ns / 1e9);
}

print "$_\n" for @out;
