// The command end to end in a real terminal: pelko runs in a tmux pane and
// the tests read what it leaves there (characters, colours, the cursor, the
// pane's title and alternate-screen flag), the files it leaves in its working
// directory, and the tones it sounds, recorded through ALSA's file plugin
// over the null sink (every pane gets a private ALSA configuration, so no
// test makes a sound).
//
// Every run has a directory of its own (harness::RunDir), in which the
// tones are recorded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"

namespace {

using namespace harness;
using termtest::Cell;
using termtest::Cursor;
using termtest::Screen;
using termtest::Tmux;

// ---------------------------------------------------------------------------
// The status window

constexpr int L = 0x4C;  // light red on red: fill, border, labels
constexpr int W = 0x4F;  // bright white on red: title, names

// A pane size and TERM, and how the two attributes show there.
struct Terminal {
  const char *name;
  int width, height;
  std::string term;
  Colours label, text;  // 0x4C and 0x4F
  Colours of(int attr) const { return attr == W ? text : label; }
};

const Terminal kTerminals[] = {
    // 16 colours and more: bright red is 9, bright white 15.
    {"tmux_256_80x25", 80, 25, "tmux-256color", {9, 1, false}, {15, 1, false}},
    {"tmux_256_132x43", 132, 43, "tmux-256color", {9, 1, false}, {15, 1, false}},
    // 8 colours: bright is bold over red 1 and white 7.
    {"screen_8_80x25", 80, 25, "screen", {1, 1, true}, {7, 1, true}},
};
const Terminal &kDefaultTerminal = kTerminals[0];
void PrintTo(const Terminal &t, std::ostream *os) { *os << t.name; }

std::string hex(int attr) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", attr);
  return buf;
}

// The characters of a string, one UTF-8 sequence each, a combining accent
// (U+0300 to U+036F) with the character before it, as a cell holds them.
std::vector<std::string> chars_of(const std::string &s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if ((b == 0xCC || b == 0xCD) && !out.empty()) out.back() += s.substr(i, n);
    else out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Border and title: the characters where they belong, in their colours;
// bottom: the text shown centred on the bottom border.
testing::AssertionResult window_intact(const Screen &s, const Terminal &t, const std::string &bottom = "") {
  return frame_intact(s, {.bottom = bottom, .colours = FrameColours{t.label, t.text}});
}

// Text of one interior row: spans of text in an attribute; the rest of the
// row is blank in the window attribute.
struct Span {
  std::string text;
  int attr;
};
using Row = std::vector<Span>;
using Interior = std::array<Row, kInnerRows>;

testing::AssertionResult interior_is(const Screen &s, const Terminal &t, const Interior &want) {
  for (int r = 0; r < kInnerRows; ++r) {
    std::vector<std::pair<std::string, int>> cells;
    for (const Span &span : want[r])
      for (auto &ch : chars_of(span.text)) cells.emplace_back(ch, span.attr);
    if (cells.size() > static_cast<size_t>(kInnerCols))
      return testing::AssertionFailure() << "expected row " << r << " is too long";
    cells.resize(kInnerCols, {" ", L});
    for (int c = 0; c < kInnerCols; ++c) {
      const Cell &got = s.at(kTop + 1 + r, kLeft + 1 + c);
      auto &[ch, attr] = cells[c];
      if (got.ch != ch || !has_colours(got, t.of(attr)))
        return testing::AssertionFailure()
               << "interior row " << r << " column " << c << ": " << describe(got) << ", want '" << ch << "' in "
               << hex(attr) << "\ninterior row " << r << ": '" << interior(s, r) << "'";
    }
  }
  return testing::AssertionSuccess();
}

// What every run that opened the window leaves behind: the window, nothing
// else, the main screen, the cursor visible at column 1 of row 10.
void expect_left_behind(const Screen &s, const Cursor &cur, const Terminal &t, const std::string &bottom = "") {
  EXPECT_TRUE(window_intact(s, t, bottom));
  EXPECT_TRUE(outside_untouched(s));
  EXPECT_FALSE(cur.alternate) << "the alternate screen is shown";
  EXPECT_TRUE(cur.visible) << "the cursor is hidden";
  EXPECT_EQ(cur.x, 0);
  EXPECT_EQ(cur.y, kFinalRow);
}

// ---------------------------------------------------------------------------
// Runs

struct Outcome {
  int status = -1;
  Screen screen;
  Cursor cursor;
};

Outcome wait_for_end(Tmux &t) {
  Outcome o;
  auto status = t.wait_exit();
  EXPECT_TRUE(status.has_value()) << "pelko did not end\n" << t.capture(false);
  o.status = status.value_or(-1);
  o.screen = t.screen();
  o.cursor = t.cursor();
  return o;
}

// ---------------------------------------------------------------------------
// The recorded tones

// The pitches of the tones in a WAV recording of square waves, in Hz. A tone
// is a stretch of at least four half cycles of about equal length; a tone
// shorter than that is not found.
std::optional<std::vector<double>> tones_in(const std::string &wav) {
  auto le = [&](size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(wav[at + i]);
    return v;
  };
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return std::nullopt;
  std::uint32_t rate = 0, channels = 0, bits = 0;
  std::vector<std::int16_t> samples;
  for (size_t at = 12; at + 8 <= wav.size();) {
    std::string id = wav.substr(at, 4);
    std::uint32_t size = le(at + 4, 4);
    size_t body = at + 8;
    if (id == "fmt " && body + 16 <= wav.size()) {
      channels = le(body + 2, 2);
      rate = le(body + 4, 4);
      bits = le(body + 14, 2);
    } else if (id == "data") {
      for (size_t i = body; i + 1 < std::min<size_t>(wav.size(), body + size); i += 2)
        samples.push_back(static_cast<std::int16_t>(le(i, 2)));
      break;
    }
    at = body + size + (size & 1);
  }
  if (rate == 0 || channels != 1 || bits != 16) return std::nullopt;

  std::vector<long> runs;  // samples between sign changes
  long begin = 0;
  for (size_t i = 1; i <= samples.size(); ++i)
    if (i == samples.size() || (samples[i] > 0) != (samples[i - 1] > 0)) {
      runs.push_back(static_cast<long>(i) - begin);
      begin = static_cast<long>(i);
    }
  std::vector<double> pitches;
  size_t first = 0;
  for (size_t i = 1; i <= runs.size(); ++i) {
    if (i < runs.size() && std::labs(runs[i] - runs[i - 1]) <= 2) continue;
    if (i - first >= 4) {  // the first and the last run may straddle a change
      double sum = 0;
      for (size_t k = first + 1; k + 1 < i; ++k) sum += static_cast<double>(runs[k]);
      pitches.push_back(rate / (2 * sum / static_cast<double>(i - first - 2)));
    }
    first = i;
  }
  return pitches;
}

// The error sound: seven tones rising from 149 to 239 Hz. The first lasts
// what is left of the clock tick it starts in, which may be too little to
// be found.
testing::AssertionResult seven_rising_tones(const fs::path &wav_path) {
  if (!fs::exists(wav_path)) return testing::AssertionFailure() << "no tone was recorded";
  auto pitches = tones_in(read_file(wav_path));
  if (!pitches) return testing::AssertionFailure() << "the recording is not 16-bit mono WAV";
  std::ostringstream heard;
  for (double p : *pitches) heard << " " << p;
  const double table[] = {149.15, 159.09, 170.45, 183.57, 198.86, 216.94, 238.64};
  size_t skip = pitches->size() == 6 ? 1 : 0;
  if (pitches->size() + skip != 7) return testing::AssertionFailure() << "tones heard (Hz):" << heard.str();
  for (size_t i = 0; i < pitches->size(); ++i)
    if (std::abs((*pitches)[i] - table[i + skip]) > 0.02 * table[i + skip])
      return testing::AssertionFailure() << "tone " << i + skip << " is off; tones heard (Hz):" << heard.str();
  return testing::AssertionSuccess();
}

testing::AssertionResult no_tone(const fs::path &wav_path) {
  if (!fs::exists(wav_path) || fs::file_size(wav_path) == 0) return testing::AssertionSuccess();
  auto pitches = tones_in(read_file(wav_path));
  return testing::AssertionFailure() << "a recording of " << fs::file_size(wav_path) << " bytes with "
                                     << (pitches ? pitches->size() : 0) << " tones";
}

// ---------------------------------------------------------------------------
// The messages: every path of the command through the window

const std::string kInput = "Hello,   screen  world\n\tsecond line \f\n";
const std::string kCleaned = "Hello, screen world\r\nsecond line\r\n";
// In every run's directory: the input, a hard and a symbolic link to it, a
// directory.
const std::set<std::string> kFixture = {"IN.TXT", "HARD.TXT", "SOFT.TXT", "SUBDIR"};

// stem, then letters, then ".TXT": n characters in all.
std::string name_of_length(const std::string &stem, size_t n) {
  std::string name = stem;
  while (name.size() + 4 < n) name.push_back(static_cast<char>('a' + (name.size() - stem.size()) % 26));
  return name + ".TXT";
}

Interior reading_writing(const std::string &in, const std::string &out_shown) {
  return {Row{}, Row{{"  Reading File: ", L}, {in, W}}, Row{{"  Writing File: ", L}, {out_shown, W}}, Row{}};
}
Interior file_then(const std::string &name, int label_attr, const std::string &what) {
  return {Row{}, Row{{"  File: ", label_attr}, {name, W}}, Row{{what, L}}, Row{}};
}

const Interior kUsage = {Row{}, Row{{"  Syntax:", L}}, Row{{"  pelko <infile> <outfile>", W}}, Row{}};
const std::string kNotFound = "  Not found in current directory.";
const std::string kNotCreated = "  Cannot be created.";
const std::string kNotWritten = "  Cannot be written.";

const std::string kName19 = name_of_length("Input", 19);
const std::string kName20 = name_of_length("Input", 20);
const std::string kName60 = name_of_length("Input", 60);
const std::string kOut60 = name_of_length("Output", 60);

struct Message {
  const char *name;
  std::vector<std::string> args;
  Interior window;
  bool error = true;  // the error tones sound
  int status = 0;
  std::vector<std::string> inputs = {};   // made (with kInput) besides the fixture
  std::vector<std::string> created = {};  // files the run makes in its directory, each holding kCleaned
};

const Message kMessages[] = {
    {"no_argument", {}, kUsage, true, 2},
    {"one_argument", {"IN.TXT"}, kUsage, true, 2},
    // More than two names (as a wildcard gives them) would overwrite the
    // second: a usage error, and no file is opened.
    {"three_arguments", {"IN.TXT", "OUT.TXT", "EXTRA.TXT"}, kUsage, true, 2},
    {"five_arguments", {"IN.TXT", "OUT.TXT", "MORE.TXT", "", "X"}, kUsage, true, 2},
    {"unknown_option", {"-x", "IN.TXT", "OUT.TXT"}, kUsage, true, 2},
    {"option_after_the_names", {"IN.TXT", "OUT.TXT", "--verbose"}, kUsage, true, 2},
    {"missing_input", {"DATA.TXT", "OUT.TXT"}, file_then("data.txt", L, kNotFound), true, 1},
    {"input_is_a_directory", {"SUBDIR", "OUT.TXT"}, file_then("subdir", L, kNotFound), true, 1},
    {"success", {"IN.TXT", "OUT.TXT"}, reading_writing("IN.TXT", "out.txt"), false, 0, {}, {"OUT.TXT"}},
    // "--" ends the options: a name may begin with "-".
    {"names_after_double_dash",
     {"--", "-IN.TXT", "-OUT.TXT"},
     reading_writing("-IN.TXT", "-out.txt"),
     false,
     0,
     {"-IN.TXT"},
     {"-OUT.TXT"}},
    {"output_in_a_missing_directory",
     {"IN.TXT", "NO/SUCH/OUT.TXT"},
     file_then("no/such/out.txt", W, kNotCreated),
     true,
     1},
    {"output_is_a_directory", {"IN.TXT", "SUBDIR"}, file_then("subdir", W, kNotCreated), true, 1},
    {"output_is_the_input", {"IN.TXT", "IN.TXT"}, file_then("in.txt", W, kNotCreated), true, 1},
    {"output_is_the_input_by_another_path",
     {"IN.TXT", "SUBDIR/../IN.TXT"},
     file_then("subdir/../in.txt", W, kNotCreated),
     true,
     1},
    {"output_is_a_hard_link_to_the_input", {"IN.TXT", "HARD.TXT"}, file_then("hard.txt", W, kNotCreated), true, 1},
    {"output_is_a_symbolic_link_to_the_input", {"IN.TXT", "SOFT.TXT"}, file_then("soft.txt", W, kNotCreated), true, 1},
    {"write_error", {"IN.TXT", "/dev/full"}, file_then("/dev/full", W, kNotWritten), true, 1},
    // "  Reading File: " and 19 characters fill a row: the cursor moves on
    // to the next row, and the next message's "\n" leaves that row empty.
    {"input_name_of_19",
     {kName19, "OUT.TXT"},
     {Row{}, Row{{"  Reading File: ", L}, {kName19, W}}, Row{}, Row{{"  Writing File: ", L}, {"out.txt", W}}},
     false,
     0,
     {kName19},
     {"OUT.TXT"}},
    {"input_name_of_20",
     {kName20, "OUT.TXT"},
     {Row{}, Row{{"  Reading File: ", L}, {kName20.substr(0, 19), W}}, Row{{kName20.substr(19), W}},
      Row{{"  Writing File: ", L}, {"out.txt", W}}},
     false,
     0,
     {kName20},
     {"OUT.TXT"}},
    // 16 + 60 characters take three rows from row 1; the next message
    // scrolls the interior up by one row.
    {"input_name_of_60",
     {kName60, "OUT.TXT"},
     {Row{{"  Reading File: ", L}, {kName60.substr(0, 19), W}}, Row{{kName60.substr(19, 35), W}},
      Row{{kName60.substr(54), W}}, Row{{"  Writing File: ", L}, {"out.txt", W}}},
     false,
     0,
     {kName60},
     {"OUT.TXT"}},
    // From row 2, filling row 3 scrolls, and the rest lands on the new row.
    {"output_name_of_60",
     {"IN.TXT", kOut60},
     {Row{{"  Reading File: ", L}, {"IN.TXT", W}}, Row{{"  Writing File: ", L}, {lower(kOut60).substr(0, 19), W}},
      Row{{lower(kOut60).substr(19, 35), W}}, Row{{lower(kOut60).substr(54), W}}},
     false,
     0,
     {},
     {kOut60}},
};

void PrintTo(const Message &m, std::ostream *os) { *os << m.name; }

class Messages : public testing::TestWithParam<std::tuple<Terminal, Message>> {};

TEST_P(Messages, ShownInTheWindow) {
  const auto &[term, m] = GetParam();
  RunDir dir(RunDir::recorded);
  fs::path cwd = dir.cwd();
  write_file(cwd / "IN.TXT", kInput);
  ASSERT_EQ(link((cwd / "IN.TXT").c_str(), (cwd / "HARD.TXT").c_str()), 0);
  fs::create_symlink("IN.TXT", cwd / "SOFT.TXT");
  fs::create_directory(cwd / "SUBDIR");
  for (auto &name : m.inputs) write_file(cwd / name, kInput);

  Tmux t(dir.pane(term.width, term.height, term.term));
  t.start_program(dir.pelko(m.args));
  Outcome o = wait_for_end(t);

  EXPECT_EQ(o.status, m.status);
  EXPECT_TRUE(interior_is(o.screen, term, m.window));
  expect_left_behind(o.screen, o.cursor, term);
  if (m.error) {
    EXPECT_TRUE(seven_rising_tones(dir.wav()));
  } else {
    EXPECT_TRUE(no_tone(dir.wav()));
  }

  // The files: the input untouched, nothing made but the output.
  EXPECT_EQ(read_file(cwd / "IN.TXT"), kInput);
  std::set<std::string> want = kFixture;
  want.insert(m.inputs.begin(), m.inputs.end());
  want.insert(m.created.begin(), m.created.end());
  EXPECT_EQ(dir.listing(), want);
  for (auto &name : m.created) EXPECT_EQ(read_file(cwd / name), kCleaned) << name;
}

INSTANTIATE_TEST_SUITE_P(Command, Messages,
                         testing::Combine(testing::ValuesIn(kTerminals), testing::ValuesIn(kMessages)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Long copies: pelko reads from or writes to a FIFO that the test holds, so
// the copy lasts as long as the test wants it to.

std::string bottom_border(const Screen &s) { return s.text(kBottom, kLeft + 1, kInnerCols); }

// The progress text shown centred on the bottom border, or nothing while
// the border is plain.
std::optional<std::string> progress_text(const Screen &s) {
  auto cells = chars_of(bottom_border(s));
  size_t left = 0, right = cells.size();
  while (left < right && cells[left] == "═") ++left;
  while (right > left && cells[right - 1] == "═") --right;
  if (left == right) return std::nullopt;
  std::string text;
  for (size_t i = left; i < right; ++i) text += cells[i];
  // Centred: the plain part left of the text is half of what is left over.
  if (left != (cells.size() - text.size()) / 2) return "off centre: " + bottom_border(s);
  return text;
}

// The number in text when text is prefix, decimal digits, suffix.
std::optional<long> number_in(const std::string &text, const std::string &prefix, const std::string &suffix) {
  if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 12) return std::nullopt;
  return std::stol(digits);
}

bool shows_writing(Tmux &t, const std::string &out_name) {
  return rtrim(interior(t.screen(), 2)) == "  Writing File: " + out_name;
}

// ---------------------------------------------------------------------------
// Terminals described by entries of the test's own, compiled with tic:
// pelko runs in the pane with TERMINFO and TERM naming them.

struct OwnEntry {
  const char *name;
  const char *source;   // the terminfo source, after the names line
  Colours label, text;  // how 0x4C and 0x4F show there
};
void PrintTo(const OwnEntry &e, std::ostream *os) { *os << e.name; }

const OwnEntry kOwnEntries[] = {
    // setaf takes red, green and blue from 8 up, as direct-colour entries
    // do: the bright colours come as such.
    {"pelko-direct",
     "\tcolors#0x1000000, pairs#0x10000,\n"
     "\tsetaf=\\E[%?%p1%{8}%<%t3%p1%d%e38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;m,\n"
     "\tsetab=\\E[%?%p1%{8}%<%t4%p1%d%e48;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;m,\n"
     "\tuse=tmux-256color,\n",
     {termtest::rgb(255, 85, 85), 1, false},
     {termtest::rgb(255, 255, 255), 1, false}},
    // No way to clear the screen at once, nor to its end: it is cleared row
    // by row.
    {"pelko-noclear", "\tclear@, ed@, use=tmux-256color,\n", {9, 1, false}, {15, 1, false}},
    // Eight colours and no bold: the window in the terminal's own colours.
    {"pelko-8-nobold", "\tbold@, use=screen,\n", {-1, -1, false}, {-1, -1, false}},
};

class OwnTerminals : public testing::TestWithParam<OwnEntry> {};

// pelko in an 80x25 pane whose terminal is the entry, after the screen has
// been filled with text of its own: the window as every run leaves it.
TEST_P(OwnTerminals, ShowTheWindowAlone) {
  const OwnEntry &entry = GetParam();
  RunDir dir(RunDir::recorded);
  write_file(dir.cwd() / "in.txt", "a\n");
  const fs::path db = dir.cwd() / "terminfo";
  const fs::path src = dir.cwd() / "entry.src";
  write_file(src, std::string(entry.name) + "|made by the test,\n" + entry.source);
  termtest::RunResult r = termtest::run({"tic", "-x", "-o", db.string(), src.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  Tmux t(dir.pane());
  std::string line = "i=0; while [ $i -lt 24 ]; do echo 'text that was on the screen before'; i=$((i+1)); done\n";
  line.append("TERMINFO=").append(termtest::shell_quote(db.string()));
  line.append(" TERM=").append(entry.name).append(" exec");
  for (const std::string &a : dir.pelko({"in.txt", "out.txt"})) line.append(" ").append(termtest::shell_quote(a));
  t.start(line);
  Outcome o = wait_for_end(t);
  EXPECT_EQ(o.status, 0);
  const Terminal looks{entry.name, 80, 25, entry.name, entry.label, entry.text};
  expect_left_behind(o.screen, o.cursor, looks);
}

INSTANTIATE_TEST_SUITE_P(Command, OwnTerminals, testing::ValuesIn(kOwnEntries), [](const auto &info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

TEST(LongCopy, FromAFifoShowsKilobytesReadThenAPlainBorder) {
  RunDir dir(RunDir::recorded);
  FedCopy copy(dir, dir.pane());
  ASSERT_TRUE(copy.start());
  Tmux &t = copy.tmux();
  Cursor during = t.cursor();
  EXPECT_FALSE(during.visible) << "the cursor shows during the copy";
  EXPECT_FALSE(during.alternate);

  // Batches of 1024 lines until the border shows how far the copy is.
  std::string sent;
  std::optional<std::string> shown;
  ASSERT_TRUE(t.wait_until([&] {
    std::string batch = lines(static_cast<int>(sent.size()), 1024);
    if (!write_all(copy.fifo(), batch)) return false;
    sent += batch;
    shown = progress_text(t.screen());
    return shown.has_value();
  })) << "no progress shown after "
      << sent.size() << " bytes";
  // " N KB ": kilobytes read so far, never more than were sent.
  std::optional<long> kb = number_in(*shown, " ", " KB ");
  ASSERT_TRUE(kb.has_value()) << "'" << *shown << "'";
  EXPECT_LE(*kb * 1024, static_cast<long>(sent.size()));
  Screen s = t.screen();
  EXPECT_EQ(s.at(kBottom, kLeft).ch, "╚");
  EXPECT_EQ(s.at(kBottom, kRight).ch, "╝");
  for (int c = kLeft; c <= kRight; ++c)
    EXPECT_TRUE(has_colours(s.at(kBottom, c), kDefaultTerminal.label)) << describe(s.at(kBottom, c));

  copy.end_input();
  Outcome o = wait_for_end(t);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(bottom_border(o.screen), repeat("═", kInnerCols));
  EXPECT_TRUE(interior_is(o.screen, kDefaultTerminal, reading_writing("in.fifo", "out.txt")));
  expect_left_behind(o.screen, o.cursor, kDefaultTerminal);
  EXPECT_TRUE(no_tone(dir.wav()));
  std::string out = read_file(dir.cwd() / "out.txt");
  EXPECT_EQ(out.size(), crlf(sent).size());
  EXPECT_TRUE(out == crlf(sent)) << "the output differs from the input";
}

TEST(LongCopy, OfAFileShowsThePercentageReadThenAPlainBorder) {
  RunDir dir(RunDir::recorded);
  std::string input = lines(0, 400000);  // about 10 MB
  write_file(dir.cwd() / "big.txt", input);
  fs::path fifo = dir.cwd() / "out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // pelko's open for writing waits for a reader; this one is there first.
  Fd drain(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(drain.get(), 0);

  Tmux t(dir.pane());
  t.start_program(dir.pelko({"big.txt", "out.fifo"}));
  ASSERT_TRUE(t.wait_until([&] { return shows_writing(t, "out.fifo"); })) << t.capture(false);
  int flags = fcntl(drain.get(), F_GETFL);
  ASSERT_EQ(fcntl(drain.get(), F_SETFL, flags & ~O_NONBLOCK), 0);

  // pelko waits whenever the FIFO is full; it is read a piece at a time
  // until the border shows how far the copy is.
  std::string got;
  std::optional<std::string> shown;
  bool open = true;
  ASSERT_TRUE(t.wait_until([&] {
    open = open && read_some(drain.get(), got) > 0;
    shown = progress_text(t.screen());
    return shown.has_value() || !open;
  }));
  ASSERT_TRUE(shown.has_value()) << "the copy ended without showing progress";
  std::optional<long> pct = number_in(*shown, " ", "% ");
  ASSERT_TRUE(pct.has_value()) << "'" << *shown << "'";
  EXPECT_LE(*pct, 100);
  EXPECT_FALSE(t.cursor().visible) << "the cursor shows during the copy";

  while (read_some(drain.get(), got) > 0) {
  }
  Outcome o = wait_for_end(t);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(bottom_border(o.screen), repeat("═", kInnerCols));
  EXPECT_TRUE(interior_is(o.screen, kDefaultTerminal, reading_writing("big.txt", "out.fifo")));
  expect_left_behind(o.screen, o.cursor, kDefaultTerminal);
  EXPECT_EQ(got.size(), crlf(input).size());
  EXPECT_TRUE(got == crlf(input)) << "the output differs from the input";
}

// ---------------------------------------------------------------------------
// Copies that wait for input: before each test, pelko copies in.fifo to
// out.txt in an 80x25 pane, has read the first ten lines (sent) and waits
// for more.

class AFedCopy : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(copy.start());
    ASSERT_TRUE(copy.feed(sent));
  }
  RunDir dir{RunDir::recorded};
  FedCopy copy{dir, dir.pane()};
  Tmux &t = copy.tmux();
  std::string sent = lines(1, 10);
};

template <typename P>
class AFedCopyWith : public AFedCopy, public testing::WithParamInterface<P> {};

// ---------------------------------------------------------------------------
// Signals during a copy that waits for input

struct Interruption {
  const char *name;
  const char *key;  // typed in the pane; null: SIGTERM sent
  int status;
};

void PrintTo(const Interruption &c, std::ostream *os) { *os << c.name; }

class Interrupted : public testing::TestWithParam<Interruption> {};

TEST_P(Interrupted, RestoresTheCursorAndKeepsTheLinesRead) {
  const Interruption &c = GetParam();
  RunDir dir(RunDir::recorded);
  FedCopy copy(dir, dir.pane());
  // The terminal's own echo of ^C is left out here; TypedDuringACopy has it.
  ASSERT_TRUE(copy.start("stty -echoctl || exit 125\n"));
  ASSERT_FALSE(copy.tmux().cursor().visible);

  // Fewer lines than the output's buffer holds: only the end of the run
  // can bring them into the file.
  std::string sent = lines(1, 500);
  ASSERT_TRUE(copy.feed(sent));
  if (c.key != nullptr) {
    copy.tmux().send_keys({c.key});
  } else {
    ASSERT_EQ(kill(copy.pid(), SIGTERM), 0);
  }

  Outcome o = wait_for_end(copy.tmux());
  EXPECT_EQ(o.status, c.status);
  expect_left_behind(o.screen, o.cursor, kDefaultTerminal, " Interrupted ");
  EXPECT_TRUE(interior_is(o.screen, kDefaultTerminal, reading_writing("in.fifo", "out.txt")));
  EXPECT_EQ(read_file(dir.cwd() / "out.txt"), crlf(sent));
}

INSTANTIATE_TEST_SUITE_P(Command, Interrupted,
                         testing::Values(Interruption{"ctrl_c", "C-c", 128 + SIGINT},
                                         Interruption{"ctrl_backslash", "C-\\", 128 + SIGQUIT},
                                         Interruption{"sigterm", nullptr, 128 + SIGTERM}),
                         [](const auto &info) { return std::string(info.param.name); });

// Ctrl-Z in an interactive shell: while pelko is stopped the shell has the
// cursor and the echo back; after fg the cursor hides again, and when the
// copy ends the screen is the window again, whatever the shell wrote over it,
// and every line is in the output.
TEST(Command, StoppedByCtrlZAndContinued) {
  RunDir dir(RunDir::recorded);
  termtest::Options o = dir.pane();
  o.env.push_back({"PS1", "$ "});
  FedCopy copy(dir, o);
  Tmux &t = copy.tmux();
  t.start_program({"sh", "-i"});  // job control: the shell runs pelko as a job of its own
  ASSERT_TRUE(t.wait_until([&] { return rtrim(t.screen().text(0)) == "$"; })) << t.capture(false);
  std::string line;
  for (const std::string &a : dir.pelko({"in.fifo", "out.txt"})) line += termtest::shell_quote(a) + " ";
  t.send_keys({"-l", line});
  t.send_keys({"Enter"});
  ASSERT_TRUE(copy.started());
  std::string sent = lines(1, 10);
  ASSERT_TRUE(copy.feed(sent));

  t.send_keys({"C-z"});
  ASSERT_TRUE(t.wait_until([&] { return t.cursor().visible; })) << "the cursor stays hidden while stopped";
  const fs::path modes = dir.cwd() / "modes.txt";
  t.send_keys({"-l", std::string("stty -a > ") + termtest::shell_quote(modes.string())});
  t.send_keys({"Enter"});
  ASSERT_TRUE(t.wait_until([&] { return read_file(modes).find("isig") != std::string::npos; }));
  EXPECT_NE(read_file(modes).find(" echo "), std::string::npos) << "the echo stays off while stopped";

  t.send_keys({"-l", "fg"});
  t.send_keys({"Enter"});
  ASSERT_TRUE(t.wait_until([&] { return !t.cursor().visible; })) << "the cursor shows after fg";
  const std::string more = lines(11, 10);
  ASSERT_TRUE(write_all(copy.fifo(), more));
  copy.end_input();  // the copy ends, and the shell prompts on row 10
  ASSERT_TRUE(t.wait_until([&] { return rtrim(t.screen().text(9)) == "$"; })) << t.capture(false);
  const Screen screen = t.screen();
  EXPECT_TRUE(window_intact(screen, kDefaultTerminal));
  EXPECT_TRUE(interior_is(screen, kDefaultTerminal, reading_writing("in.fifo", "out.txt")));
  EXPECT_TRUE(outside_untouched(screen, {9})) << t.capture(false);
  EXPECT_EQ(read_file(dir.cwd() / "out.txt"), crlf(sent + more));
}

// Keys typed while the window is up, Ctrl-C among them, leave no trace:
// when pelko ends, the screen shows the window and nothing else, with the
// cursor at column 1 of row 10.
// The terminal's echo is off while the window is up; were it on, the echoed
// "^C" or typed text would land inside the interior, after the output name.
struct Typing {
  const char *name;
  std::string line;  // typed, then Enter, and the copy ends with its input; empty: Ctrl-C
  int status;
  std::string bottom;  // on the bottom border at the end
};
void PrintTo(const Typing &c, std::ostream *os) { *os << c.name; }

class TypedDuringACopy : public AFedCopyWith<Typing> {};

TEST_P(TypedDuringACopy, LeavesTheWindowAlone) {
  const Typing &c = GetParam();

  if (c.line.empty()) {
    t.send_keys({"C-c"});
  } else {
    Fd tty(open(t.format("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(tty.get(), 0);
    t.send_keys({"-l", c.line});
    t.send_keys({"Enter"});
    // The line has reached the terminal's input queue, and with it its
    // echo, if any, before the copy ends.
    ASSERT_TRUE(t.wait_until([&] {
      int queued = 0;
      return ioctl(tty.get(), FIONREAD, &queued) == 0 && queued > static_cast<int>(c.line.size());
    }));
    copy.end_input();
  }

  Outcome o = wait_for_end(t);
  EXPECT_EQ(o.status, c.status);
  EXPECT_TRUE(interior_is(o.screen, kDefaultTerminal, reading_writing("in.fifo", "out.txt")));
  expect_left_behind(o.screen, o.cursor, kDefaultTerminal, c.bottom);
  EXPECT_EQ(read_file(dir.cwd() / "out.txt"), crlf(sent));
}

INSTANTIATE_TEST_SUITE_P(Command, TypedDuringACopy,
                         testing::Values(Typing{"ctrl_c", "", 128 + SIGINT, " Interrupted "},
                                         Typing{"a_line", "typed ahead", 0, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A terminal resized during a copy: as soon as the size changes, the screen
// is what it was, cut to the new size where that is smaller; the copy goes
// on whatever the size.

class Resized : public AFedCopy {};

TEST_F(Resized, DuringACopyTheWindowIsDrawnAgainWholeAndInItsPlace) {
  const Screen before = t.screen();
  ASSERT_TRUE(interior_is(before, kDefaultTerminal, reading_writing("in.fifo", "out.txt")));
  ASSERT_TRUE(window_intact(before, kDefaultTerminal));

  // Smaller, larger, below 45x10 both ways, and back; pelko waits in a read
  // all the while, and reads on after each resize.
  const Size sizes[] = {{60, 15}, {132, 43}, {44, 25}, {80, 9}, {30, 6}, {100, 30}, {20, 3}, {80, 25}};
  int next = 11;
  for (Size size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    resize(t, size);
    EXPECT_TRUE(redrawn(t, size, before));
    EXPECT_FALSE(t.cursor().visible) << "the cursor shows after the resize";
    std::string more = lines(next, 10);
    next += 10;
    ASSERT_TRUE(copy.feed(more));
    sent += more;
  }
  copy.end_input();
  Outcome o = wait_for_end(t);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(interior_is(o.screen, kDefaultTerminal, reading_writing("in.fifo", "out.txt")));
  expect_left_behind(o.screen, o.cursor, kDefaultTerminal);
  EXPECT_TRUE(no_tone(dir.wav()));
  EXPECT_EQ(read_file(dir.cwd() / "out.txt"), crlf(sent));
}

// A copy that ends in a terminal left smaller than 45x10: the window as far
// as it fits, never wrapped, and nothing else. A screen shorter than 10 rows
// moves up by the rows missing, as far as the blank rows above the window
// go, so that the cursor ends visible on a row of its own below the window;
// on fewer than 8 rows, that is its last row.
struct SmallEnd {
  const char *name;
  Size size;
  int moved_up;  // rows the screen moves up by
  int cursor_row;
};
void PrintTo(const SmallEnd &c, std::ostream *os) { *os << c.name; }

class ResizedSmall : public AFedCopyWith<SmallEnd> {};

TEST_P(ResizedSmall, TheCopyGoesOnAndEndsReadable) {
  const SmallEnd &c = GetParam();
  const Screen before = t.screen();
  resize(t, c.size);
  ASSERT_TRUE(redrawn(t, c.size, before));
  const std::string more = lines(11, 10);
  ASSERT_TRUE(copy.feed(more));
  copy.end_input();

  Outcome o = wait_for_end(t);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(shows_as(o.screen, before, c.moved_up)) << t.capture(false);
  EXPECT_TRUE(o.cursor.visible);
  EXPECT_FALSE(o.cursor.alternate);
  EXPECT_EQ(o.cursor.x, 0);
  EXPECT_EQ(o.cursor.y, c.cursor_row);
  EXPECT_TRUE(no_tone(dir.wav()));
  EXPECT_EQ(read_file(dir.cwd() / "out.txt"), crlf(sent + more));
}

INSTANTIATE_TEST_SUITE_P(Command, ResizedSmall,
                         testing::Values(SmallEnd{"narrow_44x25", {44, 25}, 0, 9},
                                         SmallEnd{"short_80x9", {80, 9}, 1, 8}, SmallEnd{"small_40x8", {40, 8}, 2, 7},
                                         SmallEnd{"smaller_30x6", {30, 6}, 2, 5}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hostile file names: whatever they hold, nothing but the window changes.

struct Hostile {
  const char *name;
  std::string in, out;  // the input is made unless missing
  bool missing = false;
  std::array<std::optional<std::string>, 4> rows;  // the interior's text, trailing blanks dropped
};
void PrintTo(const Hostile &c, std::ostream *os) { *os << c.name; }

std::string long_hostile_name() {
  // 300 characters: escape sequences between letters.
  std::string name;
  while (name.size() < 300) name += "\x1b[2J\x1b]0;x\a" + std::string(6, static_cast<char>('A' + name.size() % 26));
  return name.substr(0, 300);
}

const Hostile kHostile[] = {
    {"osc_title", "\x1b]0;owned\a", "out", false, {"", "  Reading File: ←]0;owned•", "  Writing File: out", ""}},
    {"osc_title_in_output",
     "in",
     "\x1b]2;owned\x1b\\",
     false,
     {"", "  Reading File: in", "  Writing File: ←]2;owned←\\", ""}},
    {"sgr_colour",
     "\x1b[31mred",
     "\x1b[41;1mbg",
     false,
     {"", "  Reading File: ←[31mred", "  Writing File: ←[41;1mbg", ""}},
    {"clear_screen_and_home",
     "\x1b[2J\x1b[H",
     "\x1b[3J\x1b"
     "c",
     false,
     {"", "  Reading File: ←[2J←[H", "  Writing File: ←[3j←c", ""}},
    {"alternate_screen",
     "\x1b[?1049h",
     "\x1b[?47h",
     false,
     {"", "  Reading File: ←[?1049h", "  Writing File: ←[?47h", ""}},
    {"hidden_cursor_and_moves",
     "\x1b[?25l\x1b[20;70H*",
     "\x1b[5A\x1b[99C",
     false,
     {"", "  Reading File: ←[?25l←[20;70H*", "  Writing File: ←[5a←[99c", ""}},
    {"c1_controls",
     "\xc2\x9b"
     "2J\x9b"
     "31m",
     "\x90q\x9c",
     false,
     {"", "  Reading File: �2J�31m", "  Writing File: �q�", ""}},
    // The kit moves its cursor for these as a terminal would, inside the
    // window: the bell is shown, backspace steps back, CR goes to the row's
    // start, tab to the next multiple of 8.
    {"bell_backspace_cr_tab",
     "a\ab\bc\rd\te",
     "x\ty",
     false,
     {"", "d       e File: a•c", "  Writing File: x       y", ""}},
    {"invalid_utf8",
     "caf\xe9\xff.txt",
     "\xed\xa0\x80.\xc0\xaf",
     false,
     {"", "  Reading File: caf��.txt", "  Writing File: ���.��", ""}},
    // Too long to exist: pelko reports it as not found, lower-cased, and
    // the interior scrolls; the last message keeps to the last row.
    {"name_of_300_with_escapes",
     long_hostile_name(),
     "out",
     true,
     {std::nullopt, std::nullopt, std::nullopt, kNotFound}},
};

class HostileNames : public testing::TestWithParam<Hostile> {};

TEST_P(HostileNames, ChangeNothingOutsideTheWindow) {
  const Hostile &c = GetParam();
  RunDir dir(RunDir::recorded);
  if (!c.missing) write_file(dir.cwd() / c.in, kInput);
  Tmux t(dir.pane());
  // A title of our own first; text after the run shows the terminal's state.
  std::vector<std::string> argv = dir.pelko({c.in, c.out});
  argv[2] =
      "printf '\\033]2;untouched\\033\\\\'\n"
      "cd \"$0\" || exit 125\n"
      "\"$@\"; s=$?\n"
      "printf after\n"
      "exit $s";
  t.start_program(argv);
  Outcome o = wait_for_end(t);
  ASSERT_EQ(o.status, c.missing ? 1 : 0);

  const Screen &s = o.screen;
  for (int r = 0; r < kInnerRows; ++r)
    if (c.rows[r]) {
      EXPECT_EQ(rtrim(interior(s, r)), *c.rows[r]) << "interior row " << r;
    }
  // Inside the window only the window's two colours.
  for (int r = kTop + 1; r < kBottom; ++r)
    for (int col = kLeft + 1; col < kRight; ++col) {
      const Cell &cell = s.at(r, col);
      EXPECT_TRUE(has_colours(cell, kDefaultTerminal.label) || has_colours(cell, kDefaultTerminal.text))
          << "row " << r << " column " << col << ": " << describe(cell);
    }
  EXPECT_TRUE(window_intact(s, kDefaultTerminal));
  EXPECT_TRUE(outside_untouched(s, {9}));
  // The shell's text after the run: where pelko left the cursor, plain.
  EXPECT_EQ(rtrim(s.text(9)), "after");
  for (int col = 0; col < 5; ++col) EXPECT_TRUE(s.at(9, col).plain()) << describe(s.at(9, col));
  EXPECT_EQ(t.format("#{pane_title}"), "untouched");
  EXPECT_FALSE(o.cursor.alternate);
  EXPECT_TRUE(o.cursor.visible);
  EXPECT_EQ(o.cursor.y, 9);
}

INSTANTIATE_TEST_SUITE_P(Command, HostileNames, testing::ValuesIn(kHostile),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Runs that draw no window: quiet mode, and text that goes to the terminal
// itself.

bool shows_a_frame(const Screen &s) {
  for (int r = 0; r < s.height(); ++r)
    if (s.text(r).find("╔") != std::string::npos || s.text(r).find("═") != std::string::npos) return true;
  return false;
}

struct Windowless {
  const char *name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> rows;  // the pane's first rows, trailing blanks dropped
};
void PrintTo(const Windowless &c, std::ostream *os) { *os << c.name; }

class NoWindow : public testing::TestWithParam<Windowless> {};

// Quiet mode leaves the screen as it was, failures a plain line, and sounds
// nothing; an output of "-" on the terminal itself is the text, with the
// status as plain lines on standard error, and the tones as usual.
TEST_P(NoWindow, LeavesTheScreenToTheText) {
  const Windowless &c = GetParam();
  RunDir dir(RunDir::recorded);
  write_file(dir.cwd() / "IN.TXT", kInput);
  Tmux t(dir.pane());
  t.start_program(dir.pelko(c.args, "printf 'before\\n'\n"));
  Outcome o = wait_for_end(t);
  EXPECT_EQ(o.status, c.status);
  EXPECT_FALSE(shows_a_frame(o.screen)) << t.capture(false);
  for (std::size_t r = 0; r < c.rows.size(); ++r)
    EXPECT_EQ(rtrim(o.screen.text(static_cast<int>(r))), c.rows[r]) << "row " << r << "\n" << t.capture(false);
  EXPECT_TRUE(o.cursor.visible);
  EXPECT_FALSE(o.cursor.alternate);
  bool quiet = c.args[0] == "-q";
  if (quiet || c.status == 0) {
    EXPECT_TRUE(no_tone(dir.wav()));
  } else {
    EXPECT_TRUE(seven_rising_tones(dir.wav()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Command, NoWindow,
    testing::Values(
        Windowless{"quiet_copy", {"-q", "IN.TXT", "OUT.TXT"}, 0, {"before", ""}},
        Windowless{"quiet_missing_input",
                   {"-q", "DATA.TXT", "OUT.TXT"},
                   1,
                   {"before", "pelko: DATA.TXT: Not found in current directory.", ""}},
        Windowless{"quiet_usage", {"-q", "IN.TXT"}, 2, {"before", "Usage: pelko [-q] [--] <infile> <outfile>"}},
        Windowless{"output_to_the_terminal",
                   {"IN.TXT", "-"},
                   0,
                   {"before", "  Reading File: IN.TXT", "Hello, screen world", "second line", "  Writing File: -"}},
        Windowless{"missing_input_for_the_terminal",
                   {"DATA.TXT", "-"},
                   1,
                   {"before", "  File: data.txt", "  Not found in current directory.", ""}}),
    [](const auto &info) { return std::string(info.param.name); });

// A name written with a combining accent (e and U+0301, as some systems
// write "café") shows as the terminal would show it: one cell, the accent on
// the letter.
TEST(Command, CombiningAccentInANameShowsOnItsLetter) {
  RunDir dir(RunDir::recorded);
  const std::string name = "Cafe\xCC\x81.txt";
  write_file(dir.cwd() / name, kInput);
  Tmux t(dir.pane());
  t.start_program(dir.pelko({name, "OUT.TXT"}));
  Outcome o = wait_for_end(t);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(interior_is(o.screen, kDefaultTerminal, reading_writing(name, "out.txt")));
  expect_left_behind(o.screen, o.cursor, kDefaultTerminal);
  EXPECT_EQ(o.screen.at(kTop + 2, kLeft + 1 + 16 + 3).ch, "e\xCC\x81");
}

// The file size limit crossed when the output is closed, in a terminal: the
// window says the output cannot be written, and the terminal is as the
// shell wants it back.
TEST(Command, FileSizeLimitInATerminal) {
  RunDir dir(RunDir::recorded);
  write_file(dir.cwd() / "IN.TXT", repeat(kInput, 3000));  // about 100 KB out: one buffer
  Tmux t(dir.pane());
  std::vector<std::string> argv = dir.pelko({"IN.TXT", "OUT.TXT"});
  argv[2] =
      "cd \"$0\" || exit 125\n"
      "ulimit -f 100\n"  // blocks of 512 bytes: room for the tones' recording, not for the output
      "\"$@\"; s=$?\n"
      "stty -a > modes.txt\n"
      "exit $s";
  t.start_program(argv);
  Outcome o = wait_for_end(t);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(interior_is(o.screen, kDefaultTerminal, file_then("out.txt", W, kNotWritten)));
  expect_left_behind(o.screen, o.cursor, kDefaultTerminal);
  EXPECT_TRUE(seven_rising_tones(dir.wav()));
  EXPECT_NE(read_file(dir.cwd() / "modes.txt").find(" echo "), std::string::npos) << "the echo stays off";
}

// The window kit running out of memory (std::bad_alloc from its strings and
// vectors, at each of the program's allocations in turn): status 1 and a
// plain line, never an abort, and the terminal given back, cursor and echo.
TEST(Command, NoMemoryForTheWindowGivesTheTerminalBack) {
  int failures = 0;
  for (int n = 1; n <= 200; ++n) {
    SCOPED_TRACE(n);
    RunDir dir;
    write_file(dir.cwd() / "IN.TXT", kInput);
    Tmux t(dir.pane());
    std::vector<std::string> argv = dir.pelko({"IN.TXT", "OUT.TXT"}, "", "", PELKO_FAULTS_BIN);
    argv[2] =
        "cd \"$0\" || exit 125\n"
        "PELKO_FAIL_NEW=" +
        std::to_string(n) +
        " \"$@\"; s=$?\n"
        "stty -a > modes.txt\n"
        "exit $s";
    t.start_program(argv);
    Outcome o = wait_for_end(t);
    if (o.status == 0) {
      EXPECT_EQ(read_file(dir.cwd() / "OUT.TXT"), kCleaned);
      break;
    }
    ++failures;
    ASSERT_EQ(o.status, 1) << t.capture(false);
    EXPECT_NE(t.capture(false).find("pelko: out of memory"), std::string::npos) << t.capture(false);
    EXPECT_TRUE(o.cursor.visible);
    EXPECT_NE(read_file(dir.cwd() / "modes.txt").find(" echo "), std::string::npos) << "the echo stays off";
  }
  EXPECT_GT(failures, 5);
}

}  // namespace
