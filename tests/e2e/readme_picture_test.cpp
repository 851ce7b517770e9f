// The README's picture of the main screen, doc/main-screen.svg, is the real program's screen:
// this test starts the program on the sample BBS, renders what the terminal shows into SVG and
// compares it with the committed file. When the screen changes on purpose, run the test with
// UPDATE_README_PICTURE=1 to rewrite the file, look at it, and commit it with the change.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// The VGA text-mode look: 9 x 16 pixel cells and the classic 16-colour palette, in DOS order.
constexpr int CellWidth = 9;
constexpr int CellHeight = 16;
// A monospace font whose advance is 0.6 em fills a 9-pixel cell at 15 pixels.
constexpr int FontSize = 15;
constexpr int Baseline = 12;  // from the top of the cell
constexpr const char* VgaPalette[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

void AppendEscaped(std::string& out, const std::string& utf8) {
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

bool IsBlank(const Cell& cell) { return cell.ch() == U' ' || cell.ch() == 0; }

struct Rect {
  int col, row, cols, rows, colour;
};

// Renders a snapshot as SVG: the commonest background as one rectangle, then one rectangle
// per run of any other background (runs that repeat on the rows below grow downward instead
// of repeating), then one <text> per row with a <tspan> per run of foreground colour. A blank
// shows no foreground, so it joins whichever run it sits in. Cells whose colours no DOS
// attribute gives are listed in problems.
std::string RenderSvg(const Snapshot& snap, std::string& problems) {
  std::vector<int> fg(snap.cells.size()), bg(snap.cells.size());
  int histogram[16] = {};
  for (int row = 1; row <= snap.rows; ++row) {
    for (int col = 1; col <= snap.cols; ++col) {
      const std::size_t i = static_cast<std::size_t>((row - 1) * snap.cols + (col - 1));
      const int attr = DosAttr(snap.cells[i]);
      if (attr < 0) {
        problems += "row " + std::to_string(row) + " col " + std::to_string(col) +
                    ": a colour outside the 16 DOS colours\n";
      }
      fg[i] = attr < 0 ? 7 : attr & 0x0F;
      bg[i] = attr < 0 ? 0 : (attr >> 4) & 0x0F;
      ++histogram[bg[i]];
    }
  }
  int common = 0;
  for (int c = 1; c < 16; ++c) {
    if (histogram[c] > histogram[common]) common = c;
  }

  std::vector<Rect> rects;
  std::vector<std::size_t> growing;  // rects that reach the row above
  for (int row = 0; row < snap.rows; ++row) {
    std::vector<std::size_t> reached;
    for (int col = 0; col < snap.cols;) {
      const int colour = bg[static_cast<std::size_t>(row * snap.cols + col)];
      int end = col + 1;
      while (end < snap.cols && bg[static_cast<std::size_t>(row * snap.cols + end)] == colour) ++end;
      if (colour != common) {
        std::size_t found = rects.size();
        for (std::size_t r : growing) {
          if (rects[r].col == col && rects[r].cols == end - col && rects[r].colour == colour) {
            found = r;
          }
        }
        if (found == rects.size()) {
          rects.push_back({col, row, end - col, 1, colour});
        } else {
          ++rects[found].rows;
        }
        reached.push_back(found);
      }
      col = end;
    }
    growing = reached;
  }

  const int width = snap.cols * CellWidth;
  const int height = snap.rows * CellHeight;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
      << height << "\" viewBox=\"0 0 " << width << " " << height
      << "\" font-family=\"DejaVu Sans Mono,Menlo,Consolas,monospace\" font-size=\"" << FontSize
      << "\" xml:space=\"preserve\">\n"
      << "<title>usercredit: the main screen</title>\n"
      << "<rect width=\"" << width << "\" height=\"" << height << "\" fill=\""
      << VgaPalette[common] << "\"/>\n";
  for (const Rect& r : rects) {
    svg << "<rect x=\"" << r.col * CellWidth << "\" y=\"" << r.row * CellHeight << "\" width=\""
        << r.cols * CellWidth << "\" height=\"" << r.rows * CellHeight << "\" fill=\""
        << VgaPalette[r.colour] << "\"/>\n";
  }
  for (int row = 0; row < snap.rows; ++row) {
    std::string spans;
    int col = 0;
    while (col < snap.cols) {
      const std::size_t first = static_cast<std::size_t>(row * snap.cols + col);
      if (IsBlank(snap.cells[first]) || snap.cells[first].width == 0) {
        ++col;
        continue;
      }
      // A run: this character's colour, through any blanks, up to the last character in it.
      const int colour = fg[first];
      std::string text;
      std::string pendingBlanks;
      int end = col;
      for (int c = col; c < snap.cols; ++c) {
        const std::size_t i = static_cast<std::size_t>(row * snap.cols + c);
        const Cell& cell = snap.cells[i];
        if (cell.width == 0) continue;
        if (IsBlank(cell)) {
          pendingBlanks += ' ';
          continue;
        }
        if (fg[i] != colour) break;
        text += pendingBlanks;
        pendingBlanks.clear();
        AppendEscaped(text, cell.Utf8());
        end = c + 1;
      }
      spans += "<tspan x=\"" + std::to_string(col * CellWidth) + "\" fill=\"" +
               VgaPalette[colour] + "\">" + text + "</tspan>";
      col = end;
    }
    if (!spans.empty()) {
      svg << "<text y=\"" << row * CellHeight + Baseline << "\">" << spans << "</text>\n";
    }
  }
  svg << "</svg>\n";
  return svg.str();
}

std::string ReadFile(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The first line where two texts differ, both versions shown.
std::string FirstDifference(const std::string& committed, const std::string& rendered) {
  std::istringstream a(committed), b(rendered);
  std::string lineA, lineB;
  for (int n = 1;; ++n) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) return "they differ only in line endings";
    if (!moreA || !moreB || lineA != lineB) {
      return "line " + std::to_string(n) + "\n  committed: " + (moreA ? lineA : "(end of file)") +
             "\n  program:   " + (moreB ? lineB : "(end of file)");
    }
  }
}

Snapshot Blank(int cols, int rows) {
  Snapshot snap;
  snap.cols = cols;
  snap.rows = rows;
  snap.cells.assign(static_cast<std::size_t>(cols * rows), Cell{});
  return snap;
}

void Put(Snapshot& snap, int row, int col, std::u32string text, int fg, int bg) {
  for (char32_t c : text) {
    Cell& cell = snap.cells[static_cast<std::size_t>((row - 1) * snap.cols + (col - 1))];
    cell.chars = std::u32string(1, c);
    cell.fg = fg;
    cell.bg = bg;
    ++col;
  }
}

// The renderer on a screen small enough to read whole: the terminal's palette indexes come
// out as the DOS colours they stand for (ANSI 4 is DOS blue, ANSI 3 DOS brown, bold brightens
// ANSI 1 to DOS light red), markup characters are escaped, a blank joins the run it sits in
// whatever its own colour, and a background run repeated on the next row is one rectangle.
TEST(ReadmePictureTest, RendersColoursTextAndRunsAsTheScreenShowsThem) {
  Snapshot snap = Blank(6, 3);
  Put(snap, 1, 1, U"<a&b> ", 7, 4);
  Put(snap, 2, 1, U"x y", 3, 4);
  snap.cells[1 * 6 + 1].fg = 1;
  Put(snap, 2, 4, U"z", 2, 4);
  Put(snap, 2, 5, U"  ", 7, 2);
  Put(snap, 3, 1, U"\u2550   ", 1, 4);
  snap.cells[2 * 6 + 0].bold = true;
  Put(snap, 3, 5, U"  ", 7, 2);

  std::string problems;
  const std::string svg = RenderSvg(snap, problems);
  EXPECT_EQ(problems, "");
  const std::string expected =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"54\" height=\"48\" viewBox=\"0 0 54 48\" "
      "font-family=\"DejaVu Sans Mono,Menlo,Consolas,monospace\" font-size=\"15\" "
      "xml:space=\"preserve\">\n"
      "<title>usercredit: the main screen</title>\n"
      "<rect width=\"54\" height=\"48\" fill=\"#0000AA\"/>\n"
      "<rect x=\"36\" y=\"16\" width=\"18\" height=\"32\" fill=\"#00AA00\"/>\n"
      "<text y=\"12\"><tspan x=\"0\" fill=\"#AAAAAA\">&lt;a&amp;b&gt;</tspan></text>\n"
      "<text y=\"28\"><tspan x=\"0\" fill=\"#AA5500\">x y</tspan>"
      "<tspan x=\"27\" fill=\"#00AA00\">z</tspan></text>\n"
      "<text y=\"44\"><tspan x=\"0\" fill=\"#FF5555\">\u2550</tspan></text>\n"
      "</svg>\n";
  EXPECT_EQ(svg, expected);
}

TEST(ReadmePictureTest, MainScreenMatchesTheCommittedPicture) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  Terminal t;
  ASSERT_TRUE(StartOnMenu(t, ProgramOptions(bbs.Ra()).Set("TERM", "xterm-256color")));
  ASSERT_TRUE(t.WaitForText(test_support::ExitProgramText));
  ASSERT_TRUE(t.WaitStable(200));

  std::string problems;
  const std::string rendered = RenderSvg(t.Snap(), problems);
  ASSERT_EQ(problems, "") << t.Dump();

  const std::string path = std::string(SOURCE_DIR) + "/doc/main-screen.svg";
  const char* update = std::getenv("UPDATE_README_PICTURE");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << rendered;
    out.close();
    ASSERT_TRUE(out) << "could not write " << path;
    std::printf("rewrote %s\n", path.c_str());
    return;
  }
  bool found = false;
  const std::string committed = ReadFile(path, found);
  ASSERT_TRUE(found) << path << " is missing: run this test with UPDATE_README_PICTURE=1 to "
                     << "create it from the program's screen.";
  EXPECT_TRUE(committed == rendered)
      << path << " no longer shows the program's main screen; first difference at "
      << FirstDifference(committed, rendered)
      << "\nIf the screen changed on purpose, run this test with UPDATE_README_PICTURE=1 to "
      << "rewrite the picture, look at it, and commit it.\nThe screen was:\n"
      << t.Dump();
}

}  // namespace
}  // namespace e2e
