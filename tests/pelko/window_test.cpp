// Window kit tests. The trimming calls are tested directly; everything the
// kit shows is tested in a real terminal, a tmux pane, through kit_driver,
// which runs the kit calls named on its command line (see kit_driver.cpp).
#include "window.h"

#include "harness.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <concepts>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace harness;
using termtest::Cell;
using termtest::Options;
using termtest::Screen;
using termtest::Tmux;
using Steps = std::vector<std::string>;

// Test cases print as their names.
template <typename T>
requires requires(const T &t) {
  { t.name } -> std::convertible_to<const char *>;
}
// gtest prints a failing parameter through this operator. The constraint admits a type only if its
// name member converts to const char *, so AttrCase, which has no name, and a type with a
// std::string name stay outside it.
std::ostream &operator<<(std::ostream &os, const T &c) { return os << c.name; }

// The status window as the command opens it (harness.h).
const Steps kStart = {"start"};  // videoinit, clrscrn, wopen, wtitle, hidecur

// Builds one shell command line from KIT_DRIVER and its steps. Each step is quoted, so blanks,
// backslashes and raw control bytes reach the driver as one unchanged argument. Because a shell
// parses the result, tests can put assignments such as "NO_COLOR=1 " in front or a redirection
// behind.
std::string driver(const Steps &steps) {
  std::string cmd = termtest::shell_quote(KIT_DRIVER);
  for (auto &s : steps) {
    cmd += ' ';
    cmd += termtest::shell_quote(s);
  }
  return cmd;
}

// The left operand is taken by value and extended, so adding to the shared kStart leaves it as it
// was.
Steps operator+(Steps a, const Steps &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Pads with blanks up to width cells. It counts bytes, so s must be ASCII, and s must not be
// longer than width: the subtraction is unsigned and would wrap to a huge count.
std::string pad(const std::string &s, int width) { return s + std::string(width - s.size(), ' '); }

// What a finished run left behind, copied out of the pane so that it can be checked after the Tmux
// object is gone.
struct Result {
  // Stays -1 when the command did not end in time, which fails the callers' check for status 0.
  int status = -1;
  Screen screen;
  termtest::Cursor cursor;
  std::string title;  // #{pane_title}
};

// Runs command in a fresh pane and reads the pane once it has ended.
Result run_in_pane(const Options &options, const std::string &command) {
  Tmux t(options);
  t.start(command);
  Result r;
  auto status = t.wait_exit();
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a Result. After a failure the function goes on with status -1 and still collects
  // the screen.
  EXPECT_TRUE(status.has_value()) << "the command did not end: " << command;
  r.status = status.value_or(-1);
  r.screen = t.screen();
  r.cursor = t.cursor();
  r.title = t.format("#{pane_title}");
  return r;
}

// The default pane, 80x25 with 256 colours. Cases change the size to move the window's limits or
// the terminal name to change the colours offered.
Options utf8(int width = 80, int height = 25, std::string term = "tmux-256color") {
  Options o;
  o.width = width;
  o.height = height;
  o.term = std::move(term);
  return o;
}

// An 80x25 pane in the locale lang.
Options in_locale(const std::string &lang) {
  Options o = utf8();
  o.env = {{"LANG", lang}};
  return o;
}

// ---------------------------------------------------------------------------
// Trimming

struct TrimCase {
  // ltrimmed is the text after strltrim alone, trimmed the text after strtrim has followed it on
  // the same buffer.
  const char *name, *in, *ltrimmed, *trimmed;
};

class Trim : public testing::TestWithParam<TrimCase> {};

// Runs the two calls one after the other on one buffer, then strtrim alone on a fresh copy, so
// that strtrim is also seen with leading blanks still present.
TEST_P(Trim, RemovesExactlyTheSixBlanks) {
  const TrimCase &c = GetParam();
  char buf[64];
  // Fills the buffer with a byte that no case contains, so a write beyond the string can be told
  // from untouched memory.
  std::memset(buf, 'Z', sizeof buf);
  std::strcpy(buf, c.in);
  // The returned pointer must be the buffer itself: the remaining text is moved to the front, not
  // merely pointed at further in.
  EXPECT_EQ(kit::strltrim(buf), buf);
  EXPECT_STREQ(buf, c.ltrimmed);
  EXPECT_EQ(kit::strtrim(buf), buf);
  EXPECT_STREQ(buf, c.trimmed);
  // strtrim on its own, and nothing written past the string's NUL.
  std::memset(buf, 'Z', sizeof buf);
  std::strcpy(buf, c.in);
  kit::strtrim(buf);
  // The expected text has no leading blanks, so they are skipped here; the check holds whether
  // strtrim leaves them or takes them away.
  EXPECT_STREQ(buf + std::strspn(buf, " \t\n\v\f\r"), c.trimmed);
  // The first byte after the original NUL. For "both_ends" the input is 10 bytes long, its NUL is
  // at index 10, and index 11 must still hold 'Z'.
  EXPECT_EQ(buf[std::strlen(c.in) + 1], 'Z');
}

// The blanks are space, tab, newline, vertical tab, form feed and carriage return. 0xA0 and 0x85
// are a no-break space and a next-line control in Latin-1, so a test for blanks that follows the
// locale, or trips over negative char values, would show up here.
INSTANTIATE_TEST_SUITE_P(
    Kit, Trim,
    testing::Values(TrimCase{"empty", "", "", ""}, TrimCase{"all_blanks", " \t\n\v\f\r ", "", ""},
                    TrimCase{"both_ends", " \t a  b \r\n", "a  b \r\n", "a  b"},
                    TrimCase{"nothing_to_do", "a b", "a b", "a b"},
                    TrimCase{"high_bytes_are_not_blanks", "\xA0\x85 x \xA0", "\xA0\x85 x \xA0", "\xA0\x85 x \xA0"},
                    TrimCase{"blanks_around_high_bytes", " \xFF\t", "\xFF\t", "\xFF"},
                    TrimCase{"other_controls_stay", "\x1c\x01 a \x1f", "\x1c\x01 a \x1f", "\x1c\x01 a \x1f"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Geometry

class Geometry : public testing::TestWithParam<std::pair<int, int>> {};

// Opens the window and ends at once, then checks frame, title, empty interior, colours and final
// cursor. The expected positions are the same for each pane size, so the window is neither centred
// nor scaled.
TEST_P(Geometry, WindowSitsAtRowsTwoToSevenWhateverTheSize) {
  auto [w, h] = GetParam();
  Result r = run_in_pane(utf8(w, h), driver(kStart + Steps{"end"}));
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(frame_intact(r.screen));
  EXPECT_EQ(r.screen.text(kTop, 10, 15), kTitle);
  for (int i = 0; i < kInnerRows; ++i) EXPECT_EQ(interior(r.screen, i), std::string(kInnerCols, ' '));
  // The first and the last interior cell stand for the whole fill; the rows above were only
  // compared as text, which cannot tell a coloured blank from a plain one.
  EXPECT_TRUE(has_colours(r.screen.at(kTop + 1, kLeft + 1), {9, 1, false}));
  EXPECT_TRUE(has_colours(r.screen.at(kBottom - 1, kRight - 1), {9, 1, false}));
  EXPECT_TRUE(outside_untouched(r.screen));
  EXPECT_EQ(r.cursor.x, 0);
  // Screen rows count from 0. The window's last row is 7, and the cursor is left at the start of
  // row 9, with one free row between, so a shell prompt does not overwrite the frame.
  EXPECT_EQ(r.cursor.y, 9);
  EXPECT_TRUE(r.cursor.visible);
  EXPECT_FALSE(r.cursor.alternate);
}

// 45x10 is the smallest pane that still gets a window: the right border is in column 44 and the
// final cursor in row 9, both counted from 0. PlainInPane tests one column and one row less.
INSTANTIATE_TEST_SUITE_P(Kit, Geometry, testing::Values(std::pair{80, 25}, std::pair{132, 43}, std::pair{45, 10}),
                         [](const auto &info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST(Kit, NoAlternateScreenAndHiddenCursorWhileRunning) {
  Tmux t(utf8());
  std::string go = t.path("go");
  // The sync step tells the test that the drawing steps are done, and wait-file then holds the
  // driver until the file go exists. Between the two the pane can be read without a race.
  t.start(driver(kStart + Steps{"puts", "\\n  Reading File: ", "sync", "running", "wait-file", go, "end"}));
  ASSERT_TRUE(t.wait_sync("running"));
  termtest::Cursor during = t.cursor();
  EXPECT_FALSE(during.alternate);
  EXPECT_FALSE(during.visible);
  EXPECT_TRUE(frame_intact(t.screen()));
  // Creating the file releases the driver. The temporary stream is closed at the end of this
  // statement, so the newline is on disk before the wait begins.
  std::ofstream(go).put('\n');
  ASSERT_EQ(t.wait_exit(), 0);
  termtest::Cursor after = t.cursor();
  EXPECT_FALSE(after.alternate);
  EXPECT_TRUE(after.visible);
  Screen s = t.screen();
  EXPECT_TRUE(frame_intact(s));
  // The label ends in a blank that cannot be told from the empty cells after it, so trailing
  // blanks are dropped before comparing.
  EXPECT_EQ(rtrim(interior(s, 1)), "  Reading File:");
}

// ---------------------------------------------------------------------------
// Title placement: two columns right of the corner while the title is at
// most the interior width less 3 long, else one; cut to the interior width.

struct TitleCase {
  const char *name;
  // length is the title handed in, start the screen column of its first character, and shown how
  // many characters remain after the cut.
  int length, start, shown;
};

class Title : public testing::TestWithParam<TitleCase> {};

TEST_P(Title, PlacedAndCutByItsLength) {
  const TitleCase &c = GetParam();
  std::string title;
  // Running letters instead of one repeated character, so a title shifted by a column or cut at
  // the wrong end reads differently.
  for (int i = 0; i < c.length; ++i) title.push_back(static_cast<char>('A' + i % 26));
  // The window is opened step by step and not through "start", which would write the kit's usual
  // title first.
  Result r = run_in_pane(utf8(), driver({"init", "cls", "open", "title-text", title, "end"}));
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(frame_intact(r.screen, {.title = title.substr(0, c.shown), .title_col = c.start}));
  EXPECT_TRUE(has_colours(r.screen.at(kTop, c.start), {15, 1, false}));
}

// The interior is 35 columns wide, so 35 - 3 = 32 is the longest title that starts at column 10.
// With 33 the start moves to column 9, next to the corner, and 40 characters are cut to 35.
INSTANTIATE_TEST_SUITE_P(Kit, Title,
                         testing::Values(TitleCase{"fits_with_two_columns", 32, 10, 32},
                                         TitleCase{"one_too_long_for_two", 33, 9, 33},
                                         TitleCase{"cut_to_the_interior", 40, 9, 35}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Colours

struct ColourCase {
  const char *name;
  // term belongs to the pane, so it also decides what tmux tells programs inside it; an assignment
  // in prefix changes the environment of the driver alone. That is how a driver that believes in a
  // terminal without colours can be read back from a pane that has them.
  std::string term;  // the pane's TERM; a driver-only TERM when prefix is set
  std::string prefix;
  Colours border, title, label, name_text;
};

class ColourMapping : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourMapping, AttributesShowAsTheTerminalAllows) {
  const ColourCase &c = GetParam();
  // The label is written in the window's own attribute and the name in 4F, bright white on red, so
  // one screen shows border, title, fill and both kinds of text.
  Result r = run_in_pane(utf8(80, 25, c.term), c.prefix + driver(kStart + Steps{"puts", "\\n  Reading File: ", "attr",
                                                                                "4F", "puts", "IN.TXT", "end"}));
  ASSERT_EQ(r.status, 0);
  const Screen &s = r.screen;
  EXPECT_TRUE(frame_intact(s));
  EXPECT_TRUE(has_colours(s.at(kTop, kLeft), c.border)) << "border";
  EXPECT_TRUE(has_colours(s.at(kTop, 10), c.title)) << "title";
  // The newline moves to interior row 1, which is screen row kTop + 2. Interior column 0 is kLeft
  // + 1, and after two blanks the 'R' is at kLeft + 3.
  EXPECT_TRUE(has_colours(s.at(kTop + 2, kLeft + 3), c.label)) << "label 'R'";
  // "  Reading File: " is 16 cells long, so the name starts in interior column 16, which is kLeft
  // + 17.
  EXPECT_TRUE(has_colours(s.at(kTop + 2, kLeft + 17), c.name_text)) << "name 'I'";
  EXPECT_TRUE(has_colours(s.at(kTop + 1, kLeft + 1), c.label)) << "interior fill";
  EXPECT_TRUE(outside_untouched(s));
}

// -1 stands for the terminal's default colour. Without colours, bright text is shown by bold
// alone, whether NO_COLOR or the terminfo entry is the reason. An empty NO_COLOR must give the
// same result as none.
INSTANTIATE_TEST_SUITE_P(
    Kit, ColourMapping,
    testing::Values(
        // Light red on red is ANSI bright red 9 on red 1; bright white is 15.
        ColourCase{"colours_256", "tmux-256color", "", {9, 1, false}, {15, 1, false}, {9, 1, false}, {15, 1, false}},
        // With 8 colours, bright is bold over the base colour.
        ColourCase{"colours_8", "screen", "", {1, 1, true}, {7, 1, true}, {1, 1, true}, {7, 1, true}},
        ColourCase{
            "no_color", "tmux-256color", "NO_COLOR=1 ", {-1, -1, true}, {-1, -1, true}, {-1, -1, true}, {-1, -1, true}},
        ColourCase{"empty_no_color_is_unset",
                   "tmux-256color",
                   "NO_COLOR= ",
                   {9, 1, false},
                   {15, 1, false},
                   {9, 1, false},
                   {15, 1, false}},
        ColourCase{"no_colours_in_terminfo",
                   "tmux-256color",
                   "TERM=vt100 ",
                   {-1, -1, true},
                   {-1, -1, true},
                   {-1, -1, true},
                   {-1, -1, true}}),
    [](const auto &info) { return std::string(info.param.name); });

// Every PC colour lands on its terminal colour: one cell per attribute.
struct AttrCase {
  // A PC attribute byte: bit 7 blinks, bits 4 to 6 are the background and the low four bits the
  // foreground. PC and ANSI order swap red and blue. 0x1E has background 1, blue, which is ANSI 4,
  // and foreground 14, yellow, which is 8 + 3 = 11.
  int attr;
  Colours colours16, colours8;
  bool reverse, bold, blink;  // monochrome
};

// In monochrome these rows expect reverse for green, cyan, brown and light grey backgrounds, and
// normal video for black, blue, red and magenta ones. Bold marks a bright foreground on normal
// video, except dark grey. The order matters: entry i is looked for in interior column i, so the
// table must not outgrow the 35 cells of a row.
const std::vector<AttrCase> kAttrs = {
    // attr   16 colours      8 colours        monochrome: reverse bold blink
    {0x1E, {11, 4, false}, {3, 4, true}, false, true, false},   // yellow on blue
    {0x43, {6, 1, false}, {6, 1, false}, false, false, false},  // cyan on red
    {0x60, {0, 3, false}, {0, 3, false}, true, false, false},   // black on brown
    {0x5D, {13, 5, false}, {5, 5, true}, false, true, false},   // light magenta on magenta
    {0x2A, {10, 2, false}, {2, 2, true}, true, false, false},   // light green on green
    {0x71, {4, 7, false}, {4, 7, false}, true, false, false},   // blue on light grey
    {0x39, {12, 6, false}, {4, 6, true}, true, false, false},   // light blue on cyan
    {0x07, {7, 0, false}, {7, 0, false}, false, false, false},  // light grey on black
    {0x08, {8, 0, false}, {0, 0, true}, false, false, false},   // dark grey: plain grey in monochrome
    {0x18, {8, 4, false}, {0, 4, true}, false, false, false},   // dark grey on blue
    {0xCE, {11, 1, false}, {3, 1, true}, false, true, true},    // blinking yellow on red
    {0xF0, {0, 7, false}, {0, 7, false}, true, false, true},    // blinking black on light grey
};

// Writes one '#' per table entry, each in its own attribute, side by side on interior row 1. attr
// stays in force until the next attr, so it has to come before its puts.
Steps attr_steps() {
  Steps steps = kStart + Steps{"puts", "\\n"};
  char hex[8];
  for (auto &a : kAttrs) {
    // The driver reads attributes as hex digits. Steps copies the text into a std::string, so the
    // buffer can be used again in the next round.
    std::snprintf(hex, sizeof hex, "%02X", a.attr);
    steps = steps + Steps{"attr", hex, "puts", "#"};
  }
  return steps + Steps{"end"};
}

// Chooses which expectations of an AttrCase apply: one of the two colour columns, or default
// colours with reverse and bold.
enum class Shown { colours16, colours8, monochrome };

struct PaletteCase {
  const char *name, *term, *prefix;
  Shown shown;
};

class Palette : public testing::TestWithParam<PaletteCase> {};

TEST_P(Palette, EachAttributeMapsToItsTerminalColours) {
  const PaletteCase &c = GetParam();
  Result r = run_in_pane(utf8(80, 25, c.term), std::string(c.prefix) + driver(attr_steps()));
  ASSERT_EQ(r.status, 0);
  for (size_t i = 0; i < kAttrs.size(); ++i) {
    const AttrCase &a = kAttrs[i];
    // The same layout that attr_steps writes: row kTop + 2, one column per entry from the left
    // edge of the interior.
    const Cell &cell = r.screen.at(kTop + 2, kLeft + 1 + static_cast<int>(i));
    SCOPED_TRACE(testing::Message() << "attribute 0x" << std::hex << a.attr);
    // Stops at a cell that is not the expected '#', since the colours of a misplaced cell would
    // say nothing about the attribute.
    ASSERT_EQ(cell.ch, "#");
    if (c.shown == Shown::colours16) {
      EXPECT_TRUE(has_colours(cell, a.colours16));
    } else if (c.shown == Shown::colours8) {
      EXPECT_TRUE(has_colours(cell, a.colours8));
    } else {
      // Without colours both sides must be the terminal's default; what is left of the attribute
      // shows in reverse and bold.
      EXPECT_EQ(cell.fg, -1);
      EXPECT_EQ(cell.bg, -1);
      EXPECT_EQ(cell.reverse, a.reverse);
      EXPECT_EQ(cell.bold, a.bold);
    }
    // Blink is expected alike in all three modes, so it is checked outside the branches.
    EXPECT_EQ(cell.blink, a.blink);
  }
}

INSTANTIATE_TEST_SUITE_P(Kit, Palette,
                         testing::Values(PaletteCase{"colours_256", "tmux-256color", "", Shown::colours16},
                                         PaletteCase{"colours_8", "screen", "", Shown::colours8},
                                         PaletteCase{"monochrome", "tmux-256color", "NO_COLOR=yes ",
                                                     Shown::monochrome}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Border characters by locale and terminal

struct BorderCase {
  const char *name, *prefix;
  Frame frame;
  // Whether the border cells come from the terminal's alternate character set. The glyph alone
  // does not show that, so it is checked apart from the frame.
  bool acs;
};

class Border : public testing::TestWithParam<BorderCase> {};

TEST_P(Border, DrawnWithWhatTheLocaleAndTerminalHave) {
  const BorderCase &c = GetParam();
  Result r = run_in_pane(utf8(), std::string(c.prefix) + driver(kStart + Steps{"end"}));
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(frame_intact(r.screen, {.frame = c.frame}));
  // A corner and a cell of the right side are sampled, so both a corner and a vertical line are
  // seen.
  EXPECT_EQ(r.screen.at(kTop, kLeft).acs, c.acs);
  EXPECT_EQ(r.screen.at(kTop + 1, kRight).acs, c.acs);
  EXPECT_FALSE(r.screen.at(kTop, 10).acs) << "the title is text";
  EXPECT_TRUE(outside_untouched(r.screen));
}

// The prefixes change the locale of the driver only; the pane itself is the usual one. With UTF-8
// the double lines are sent as characters, in the C locale line drawing comes from the alternate
// character set, and where the terminal lacks that, plain ASCII is used.
INSTANTIATE_TEST_SUITE_P(
    Kit, Border,
    testing::Values(BorderCase{"utf8_double_lines", "LANG=C.UTF-8 ", kDouble, false},
                    BorderCase{"acs_single_lines", "LANG=C ", kSingle, true},
                    BorderCase{"ascii_without_acs", "LANG=C TERM=xterm-r5 ", {"+", "+", "+", "+", "-", "|"}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Wrap, scroll, clear

struct WrapCase {
  const char *name;
  int length;
  // One entry for each interior row is needed, empty ones included, because the test indexes all
  // of them.
  std::vector<std::string> rows;  // the interior after "\n  Reading File: " NAME "\n  Writing File: "
};

class Wrap : public testing::TestWithParam<WrapCase> {};

TEST_P(Wrap, TextWrapsAfterTheLastColumn) {
  const WrapCase &c = GetParam();
  std::string name;
  for (int i = 0; i < c.length; ++i) name.push_back(static_cast<char>('a' + i % 26));
  Result r = run_in_pane(utf8(), driver(kStart + Steps{"puts", "\\n  Reading File: ", "attr", "4F", "puts", name,
                                                       "attr", "4C", "puts", "\\n  Writing File: ", "end"}));
  ASSERT_EQ(r.status, 0);
  for (int i = 0; i < kInnerRows; ++i) EXPECT_EQ(interior(r.screen, i), pad(c.rows[i], kInnerCols)) << "row " << i;
  // In each case interior row 1 is filled to its last column with part of the name, so this cell
  // shows that the last column is written, and in the name's colours.
  EXPECT_TRUE(has_colours(r.screen.at(kTop + 2, kRight - 1), {15, 1, false})) << "a name's cell in the last column";
  EXPECT_TRUE(frame_intact(r.screen));
}

const std::string kReading19 = "  Reading File: abcdefghijklmnopqrs";  // exactly one row

// The label takes 16 of 35 cells, so 19 characters end the row exactly. The cursor then moves to
// row 2, and the newline moves it to row 3. 20 characters put "t" on row 2 and end on row 3 too.
// 54 is 19 + 35, which fills both rows.
INSTANTIATE_TEST_SUITE_P(
    Kit, Wrap,
    testing::Values(WrapCase{"name_of_19_fills_the_row", 19, {"", kReading19, "", "  Writing File:"}},
                    WrapCase{"name_of_20_continues", 20, {"", kReading19, "t", "  Writing File:"}},
                    // Two full rows leave the cursor on row 3; the next line scrolls.
                    WrapCase{"name_of_54_fills_two_rows",
                             54,
                             {kReading19, "tuvwxyzabcdefghijklmnopqrstuvwxyzab", "", "  Writing File:"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Five newlines in a window of four rows: "three" is on the last row, and the next two lines each
// scroll by one, so "one" goes and "two" comes to the top.
TEST(Kit, ScrollsBelowTheLastRowWithTheNewRowInTheWindowAttribute) {
  // Window attribute yellow on blue, text bright white on red. The short
  // last line shows that the scrolled-in row was blanked.
  Result r = run_in_pane(utf8(), driver({"init", "cls", "open-at", "2", "8", "7", "44", "4C", "1E", "title", "attr",
                                         "4F", "puts", "\\n  one\\n  two\\n  three\\n  fourteen\\n  x", "end"}));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(rtrim(interior(r.screen, 0)), "  two");
  EXPECT_EQ(rtrim(interior(r.screen, 1)), "  three");
  EXPECT_EQ(rtrim(interior(r.screen, 2)), "  fourteen");
  EXPECT_EQ(rtrim(interior(r.screen, 3)), "  x");
  EXPECT_TRUE(has_colours(r.screen.at(kTop + 1, kLeft + 3), {15, 1, false})) << "moved text keeps its colours";
  // Interior column 9, the last letter of "fourteen", so the colours are seen to move with the
  // whole text.
  EXPECT_TRUE(has_colours(r.screen.at(kTop + 3, kLeft + 10), {15, 1, false})) << "moved text keeps its colours";
  // The cell just after the 'x'. Had the row kept its old text, "  x" would leave "ourteen"
  // standing behind it.
  EXPECT_TRUE(has_colours(r.screen.at(kBottom - 1, kLeft + 4), {11, 4, false})) << "blank of the new bottom row";
  EXPECT_TRUE(has_colours(r.screen.at(kBottom - 1, kRight - 1), {11, 4, false})) << "blank of the new bottom row";
  EXPECT_TRUE(frame_intact(r.screen));
  EXPECT_TRUE(outside_untouched(r.screen));
}

// The text before the clear scrolls the window, so the clear starts from a used interior and a
// cursor away from the corner. X must then land in the first cell: the clear also moves the cursor
// home.
TEST(Kit, ClearFillsTheInteriorAndKeepsTheTextAttribute) {
  Result r =
      run_in_pane(utf8(), driver(kStart + Steps{"puts", "\\n  Reading File: ", "attr", "4F", "puts",
                                                "IN.TXT\\n\\n\\n\\nmore", "clear-in", "2E", "puts", "X", "end"}));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(interior(r.screen, 0), pad("X", kInnerCols));
  for (int i = 1; i < kInnerRows; ++i) EXPECT_EQ(interior(r.screen, i), std::string(kInnerCols, ' '));
  EXPECT_TRUE(has_colours(r.screen.at(kTop + 1, kLeft + 1), {15, 1, false})) << "'X' in the text attribute";
  // Attribute 2E is yellow on green. The clear uses it for the blanks only, while the X before
  // them still has the 4F set earlier.
  EXPECT_TRUE(has_colours(r.screen.at(kTop + 1, kLeft + 2), {11, 2, false})) << "blank in the clear's attribute";
  EXPECT_TRUE(has_colours(r.screen.at(kBottom - 1, kRight - 1), {11, 2, false}));
  EXPECT_TRUE(frame_intact(r.screen));
}

// ---------------------------------------------------------------------------
// Untrusted text: nothing reaches the terminal raw

struct TextCase {
  const char *name;
  std::string lang, text;       // text in the driver's escapes, written after "\n"
  std::string row1, row2 = "";  // what interior rows 1 and 2 show, trailing blanks dropped
};

class Text : public testing::TestWithParam<TextCase> {};

// Writes the text between two pieces of shell output. The pane title set first and the word
// printed last would both be disturbed if a control sequence from the text got through to the
// terminal.
TEST_P(Text, ShownVisiblyInsideTheWindow) {
  const TextCase &c = GetParam();
  Tmux t(in_locale(c.lang));
  std::string before = "untouched";
  // The first printf sets the pane title with an escape sequence of its own. The backslashes are
  // doubled once for C++ and once more for printf, which has to send ESC and a backslash to close
  // it.
  t.start("printf '\\033]2;" + before + "\\033\\\\'; " +
          driver(kStart + Steps{"attr", "4F", "puts", "\\n" + c.text, "end"}) + "; printf after");
  ASSERT_EQ(t.wait_exit(), 0);
  Screen s = t.screen();
  EXPECT_EQ(rtrim(interior(s, 1)), c.row1);
  EXPECT_EQ(rtrim(interior(s, 2)), c.row2);
  EXPECT_EQ(rtrim(interior(s, 0)), "");
  EXPECT_EQ(rtrim(interior(s, 3)), "");
  Frame f = c.lang == "C" ? kSingle : kDouble;
  EXPECT_TRUE(frame_intact(s, {.frame = f}));
  // The shell's text after the run: at the final cursor, in the default colours.
  EXPECT_EQ(s.text(9, 0, 5), "after");
  EXPECT_TRUE(s.at(9, 0).plain());
  // Row 9 is exempt because the shell's "after" is there.
  EXPECT_TRUE(outside_untouched(s, {9}));
  EXPECT_EQ(t.format("#{pane_title}"), before);
  EXPECT_FALSE(t.cursor().alternate);
  EXPECT_TRUE(has_colours(s.at(kTop + 2, kLeft + 1), {15, 1, false}));
}

const std::string kU8 = "C.UTF-8";

INSTANTIATE_TEST_SUITE_P(
    Kit, Text,
    testing::Values(TextCase{"osc_title", kU8, "\\e]0;owned\\a", "←]0;owned•"},
                    TextCase{"sgr_colour", kU8, "\\e[31mred\\e[0m", "←[31mred←[0m"},
                    TextCase{"clear_and_home", kU8, "\\e[2J\\e[H\\ec", "←[2J←[H←c"},
                    TextCase{"alternate_screen", kU8, "\\e[?1049h", "←[?1049h"},
                    TextCase{"c0_and_del", kU8, "\\x01\\x0b\\x0c\\x1a\\x7f", "☺♂♀→⌂"},
                    TextCase{"backspace", kU8, "ab\\bc", "ac"}, TextCase{"backspace_at_column_0", kU8, "\\b\\bX", "X"},
                    TextCase{"carriage_return", kU8, "abc\\rX", "Xbc"},
                    TextCase{"tab", kU8, "a\\tb\\tc", "a       b       c"},
                    TextCase{"tab_wraps_at_the_row_end", kU8, repeat("x", 33) + "\\ty", repeat("x", 33), "y"},
                    TextCase{"utf8_text", kU8, "Ärger_ça.txt", "Ärger_ça.txt"},
                    TextCase{"wide_characters", kU8, "日本.txt", "日本.txt"},
                    TextCase{"wide_character_wraps_whole", kU8, repeat("a", 34) + "日", repeat("a", 34), "日"},
                    TextCase{"invalid_bytes", kU8, "\\xe9t\\xe9", "�t�"},
                    TextCase{"truncated_sequence", kU8, "\\xe2\\x82A", "�A"},
                    TextCase{"c1_csi", kU8, "\\xc2\\x9b31m", "�31m"},
                    TextCase{"overlong_and_surrogate", kU8, "\\xc0\\xaf\\xed\\xa0\\x80", "�����"},
                    TextCase{"combining_and_bidi", kU8, "e\\xcc\\x81\\xe2\\x80\\xaex", "e\xcc\x81�x"},
                    TextCase{"ascii_locale_escape", "C", "\\e[31m\\a", "?[31m?"},
                    TextCase{"ascii_locale_high_bytes", "C", "\\xc3\\x84\\xe9", "???"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Kit, LongHostileNameScrollsInsideTheWindow) {
  // 300 bytes, every tenth an ESC, after the label: the interior keeps the
  // last four rows of the laid-out text.
  std::string name, cells;
  // Builds the driver's input and the expected cells side by side: an ESC is written \e for the
  // driver and expected as ←.
  for (int i = 0; i < 300; ++i) {
    bool esc = i % 10 == 0;
    name += esc ? std::string("\\e") : std::string(1, static_cast<char>('a' + i % 26));
    cells += esc ? std::string("←") : std::string(1, static_cast<char>('a' + i % 26));
  }
  Result r =
      run_in_pane(utf8(), driver(kStart + Steps{"puts", "\\n  Reading File: ", "attr", "4F", "puts", name, "end"}));
  ASSERT_EQ(r.status, 0);
  // Rows of 35 cells: "  Reading File: " and the 300 cells are 316 cells, 10 rows below row 0.
  std::vector<std::string> rows;
  std::string label = "  Reading File: ";
  std::vector<std::string> stream;
  for (char ch : label) stream.emplace_back(1, ch);
  for (size_t i = 0; i < cells.size();) {
    // The arrow is the one character here outside ASCII and takes three bytes in UTF-8, so a high
    // byte means a step of three. This turns the bytes into one entry per cell.
    size_t n = static_cast<unsigned char>(cells[i]) >= 0x80 ? 3 : 1;
    stream.push_back(cells.substr(i, n));
    i += n;
  }
  ASSERT_EQ(stream.size(), 316u);
  // 316 cells make 9 full rows of 35 and a tenth with one cell, the 'n' of i = 299. The window
  // shows rows 6 to 9 of these, so the row on which the text began does not matter.
  for (size_t i = 0; i < stream.size(); i += kInnerCols) {
    std::string row;
    for (size_t k = i; k < i + kInnerCols && k < stream.size(); ++k) row += stream[k];
    rows.push_back(row);
  }
  for (int i = 0; i < kInnerRows; ++i)
    EXPECT_EQ(rtrim(interior(r.screen, i)), rows[rows.size() - kInnerRows + i]) << "interior row " << i;
  EXPECT_TRUE(frame_intact(r.screen));
  EXPECT_TRUE(outside_untouched(r.screen));
  EXPECT_EQ(r.cursor.y, 9);
}

// ---------------------------------------------------------------------------
// Progress on the bottom border

struct ProgressCase {
  const char *name;
  // The steps between opening the window and ending; the text goes on the border in the order
  // given.
  Steps steps;
  std::string bottom;  // the bottom border between the corners
};

class Progress : public testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, CentredOnTheBottomBorder) {
  const ProgressCase &c = GetParam();
  Result r = run_in_pane(utf8(), driver(kStart + c.steps + Steps{"end"}));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.screen.text(kBottom, kLeft + 1, kInnerCols), c.bottom);
  EXPECT_EQ(r.screen.at(kBottom, kLeft).ch, "╚");
  EXPECT_EQ(r.screen.at(kBottom, kRight).ch, "╝");
  // The text is written in the border's colours, so the whole row from corner to corner must look
  // the same.
  for (int col = kLeft; col <= kRight; ++col) EXPECT_TRUE(has_colours(r.screen.at(kBottom, col), {9, 1, false}));
}

// The free cells are halved and an odd one goes to the right: " 42% " leaves 30, so 15 and 15,
// while " 9% " leaves 31, so 15 and 16. A shorter text must also restore the line where the longer
// one stood. An ESC becomes '?' on the border, also in UTF-8, unlike in the interior.
INSTANTIATE_TEST_SUITE_P(
    Kit, Progress,
    testing::Values(
        ProgressCase{"percent", {"progress", " 42% "}, repeat("═", 15) + " 42% " + repeat("═", 15)},
        ProgressCase{"kilobytes", {"progress", " 1234 KB "}, repeat("═", 13) + " 1234 KB " + repeat("═", 13)},
        ProgressCase{"shorter_text_replaces_longer",
                     {"progress", " 1234 KB ", "progress", " 9% "},
                     repeat("═", 15) + " 9% " + repeat("═", 16)},
        ProgressCase{"removed", {"progress", " 42% ", "progress-off"}, repeat("═", 35)},
        ProgressCase{"status_replaces_progress",
                     {"progress", " 42% ", "status", " Stopped ", "  Stopped."},
                     repeat("═", 13) + " Stopped " + repeat("═", 13)},
        ProgressCase{"controls_are_not_sent", {"progress", "\x1b[2J"}, repeat("═", 15) + "?[2J" + repeat("═", 16)}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Resizes: the screen drawn again at once, as it was, cut to a smaller size

struct ResizeCase {
  const char *name, *lang;
};

class Resize : public testing::TestWithParam<ResizeCase> {};

TEST_P(Resize, DrawsTheScreenAgainCutToTheSize) {
  const ResizeCase &c = GetParam();
  Tmux t(in_locale(c.lang));
  std::string go = t.path("go");
  // A name with wide characters where the screen is cut, and the progress.
  t.start_program(Steps{KIT_DRIVER} + kStart +
                  Steps{"puts", "\\n  Reading File: ", "attr", "4F", "puts", "ab日本語.txt", "attr", "4C", "puts",
                        "\\n  Writing File: ", "progress", " 42% ", "sync", "ready", "wait-file", go, "end"});
  ASSERT_TRUE(t.wait_sync("ready"));
  // The full 80x25 screen is the reference that each later size is compared with.
  const Screen before = t.screen();
  // The name starts in screen column 25, so its wide characters take columns 27-28, 29-30 and
  // 31-32. A width of 30 cuts the second one in half, 29 and 31 cut cleanly between two. The
  // heights 6 and 8 end inside the window and right at its bottom border. The last size is the
  // first one again, which the checks after the loop rely on.
  for (Size size : {Size{30, 6}, Size{29, 25}, Size{31, 8}, Size{45, 10}, Size{120, 40}, Size{80, 25}}) {
    resize(t, size);
    EXPECT_TRUE(redrawn(t, size, before)) << size.width << "x" << size.height;
    // Drawing again must not bring the hidden cursor back while the driver still runs.
    EXPECT_FALSE(t.cursor().visible);
  }
  // The driver has sat in wait-file through all the resizes, so the redrawing did not depend on a
  // further kit call. This lets it go on to "end".
  std::ofstream(go).put('\n');
  ASSERT_EQ(t.wait_exit(), 0);
  Screen s = t.screen();
  // The progress text is still on the border, since no step removed it.
  EXPECT_TRUE(frame_intact(s, {.frame = std::string(c.lang) == "C" ? kSingle : kDouble, .bottom = " 42% "}));
  EXPECT_TRUE(outside_untouched(s));
  termtest::Cursor cur = t.cursor();
  EXPECT_TRUE(cur.visible);
  EXPECT_EQ(cur.y, kFinalRow);
}

INSTANTIATE_TEST_SUITE_P(Kit, Resize,
                         testing::Values(ResizeCase{"utf8_double_lines", "C.UTF-8"},
                                         ResizeCase{"acs_single_lines", "C"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Signals

struct SignalCase {
  const char *name;
  bool keys;  // Ctrl-C typed, else SIGTERM sent
  // The exit status follows the shell's habit of 128 plus the signal number, for example 128 + 15
  // = 143 for SIGTERM.
  int status;
};

class Signal : public testing::TestWithParam<SignalCase> {};

// Interrupts a driver that would otherwise wait in "pause" and expects the screen and cursor that
// a normal end leaves. The steps put the handler and the pid file before the sync, so both are in
// place once the test goes on.
TEST_P(Signal, HandlerRestoresTheCursor) {
  const SignalCase &c = GetParam();
  Tmux t(utf8());
  std::string pidfile = t.path("pid");
  // Started without a shell in between, which would report the signal.
  t.start_program(Steps{KIT_DRIVER} + kStart +
                  Steps{"attr", "4F", "puts", "\\n  busy", "on-signal", "pidfile", pidfile, "sync", "ready", "pause"});
  ASSERT_TRUE(t.wait_sync("ready"));
  ASSERT_FALSE(t.cursor().visible);
  if (c.keys) {
    // The key is typed into the pane, and the terminal turns it into SIGINT for the program in the
    // foreground.
    t.send_keys({"C-c"});
  } else {
    std::ifstream in(pidfile);
    int pid = 0;
    // The read must succeed before the kill: with pid still 0 the signal would go to the test's
    // own process group.
    ASSERT_TRUE(in >> pid);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
  }
  ASSERT_EQ(t.wait_exit(), c.status);
  termtest::Cursor cur = t.cursor();
  EXPECT_TRUE(cur.visible);
  EXPECT_EQ(cur.x, 0);
  EXPECT_EQ(cur.y, 9);
  EXPECT_FALSE(cur.alternate);
  EXPECT_TRUE(frame_intact(t.screen()));
}

INSTANTIATE_TEST_SUITE_P(Kit, Signal,
                         testing::Values(SignalCase{"sigterm", false, 128 + SIGTERM},
                                         SignalCase{"ctrl_c", true, 128 + SIGINT}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Plain mode: no usable terminal, message lines on standard error

const Steps kMessages = {"start",
                         "mode",
                         "plain",
                         "puts",
                         "\\n  Reading File: ",
                         "attr",
                         "4F",
                         "puts",
                         "IN\\e]0;x\\a\\xe9\\tÄ.TXT",
                         "attr",
                         "4C",
                         "puts",
                         "\\n  Writing File: ",
                         "attr",
                         "4F",
                         "puts",
                         "out.txt",
                         "progress",
                         " 42% ",
                         "clear",
                         "puts",
                         "\\n  File: ",
                         "puts",
                         "x\\n",
                         "puts",
                         "\\n   \\n",
                         "puts",
                         "\\n  Cannot be created.",
                         "end"};
// Pieces from several puts join into one line until a newline ends it. ESC, BEL and tab appear in
// caret form, the stray byte 0xE9 as hex digits, and the valid Ä as itself. Attributes, the
// progress text, the clear and the line of blanks add nothing.
const std::string kMessageLines =
    "  Reading File: IN^[]0;x^G\\xE9^IÄ.TXT\n"
    "  Writing File: out.txt\n"
    "  File: x\n"
    "  Cannot be created.\n";

struct PlainCase {
  const char *name;
  int width, height;
  std::string prefix;  // environment changes for the driver
};

class PlainInPane : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainInPane, MessagesGoToStandardErrorAndNothingToTheTerminal) {
  const PlainCase &c = GetParam();
  Tmux t(utf8(c.width, c.height));
  std::string err = t.path("stderr");
  // Only standard error goes to the file. Standard output is still the pane, so anything drawn
  // there by mistake would show in the capture below.
  t.start(c.prefix + driver(kMessages) + " 2>" + termtest::shell_quote(err));
  ASSERT_EQ(t.wait_exit(), 0);
  std::ifstream in(err);
  // Reads the whole file, newlines included. The extra parentheses keep the line from being parsed
  // as a function declaration.
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, kMessageLines);
  EXPECT_EQ(t.capture(false).find_first_not_of(" \n"), std::string::npos) << t.capture(false);
}

// TERM is made unusable in four ways; "env -u" is needed for the unset one, since an assignment
// can only make it empty. The other cases keep a good TERM in a pane that is too small: 44x10 and
// 45x9 are each one short of the 45x10 at which the window still opens.
INSTANTIATE_TEST_SUITE_P(Kit, PlainInPane,
                         testing::Values(PlainCase{"term_dumb", 80, 25, "TERM=dumb "},
                                         PlainCase{"term_unset", 80, 25, "env -u TERM "},
                                         PlainCase{"term_empty", 80, 25, "TERM= "},
                                         PlainCase{"term_unknown", 80, 25, "TERM=no-such-terminal "},
                                         PlainCase{"small_20x5", 20, 5, ""}, PlainCase{"narrow_44x10", 44, 10, ""},
                                         PlainCase{"short_45x9", 45, 9, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

struct NoTtyCase {
  const char *name;
  std::string lang;
  Steps steps;
  std::string err;
};

class PlainWithoutTerminal : public testing::TestWithParam<NoTtyCase> {};

// Runs the driver directly, without a pane. TERM names a capable terminal, so plain mode must come
// from the missing terminal and not from TERM. LC_ALL and LC_CTYPE are unset because they would
// override the LANG of the case.
TEST_P(PlainWithoutTerminal, MessagesGoToStandardError) {
  const NoTtyCase &c = GetParam();
  termtest::RunResult r =
      termtest::run(std::vector<std::string>{KIT_DRIVER} + c.steps,
                    {.env = {{"TERM", "xterm-256color"}, {"LANG", c.lang}}, .unset = {"LC_ALL", "LC_CTYPE"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
}

// A line without its newline is held back, so two cases check when it comes out: at exit even
// without an "end" step, and before a status line. Of the two status texts, the one for the border
// is left out here. In the C locale the Ä is no character, so its two bytes appear as hex.
INSTANTIATE_TEST_SUITE_P(
    Kit, PlainWithoutTerminal,
    testing::Values(NoTtyCase{"messages", kU8, kMessages, kMessageLines},
                    NoTtyCase{
                        "last_line_written_at_exit", kU8, {"start", "mode", "plain", "puts", "\\n  last"}, "  last\n"},
                    NoTtyCase{"ascii_locale", "C", {"start", "mode", "plain", "puts", "\\nÄ\\x7f"}, "\\xC3\\x84^?\n"},
                    NoTtyCase{"status_line_after_the_pending_one",
                              kU8,
                              {"start", "mode", "plain", "puts", "\\n  busy", "progress", " 1% ", "status", " Stopped ",
                               "  Stopped.", "end"},
                              "  busy\n  Stopped.\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Kit, CallsWithoutAWindowReportFailure) {
  for (const char *step : {"title", "attr", "puts", "clear-in"}) {
    // "init" without an open step, so each of the calls meets a kit that has no window.
    Steps steps = {"init", step};
    // "title" takes no argument. For the others "4F" serves as the attribute, or as the text for
    // puts.
    if (std::string(step) != "title") steps.push_back("4F");
    termtest::RunResult r = termtest::run(std::vector<std::string>{KIT_DRIVER} + steps);
    EXPECT_EQ(r.status, 4) << step << ": " << r.err;
  }
}

}  // namespace
