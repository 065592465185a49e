// The message boxes the launcher draws itself on Linux (ui/message_box.h):
// text wrapped where a person would break it, and every box the player can
// meet no wider than 640 pixels in the real font, so that it fits a
// 1,024-pixel screen with its button. With QLX_SHOT_DIR set, each box's
// picture is saved there as a PNG for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/run_endings.h"
#include "core/self_update.h"
#include "gfx/png_io.h"
#include "ui/message_box.h"

namespace qlx::ui {
namespace {

// No line of `lines` is wider than `width`, and together they hold every
// character of `text` but the blanks and line breaks, in order.
void ExpectWrapped(const gfx::Font& font, const std::string& text, const std::vector<std::string>& lines,
                   std::int32_t width) {
  auto letters = [](const std::string& s) {
    std::string out;
    for (char c : s)
      if (c != ' ' && c != '\n') out += c;
    return out;
  };
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(font.Measure(line).width, width) << '"' << line << '"';
    joined += line;
  }
  EXPECT_EQ(letters(joined), letters(text));
}

TEST(MessageBoxText, WrapsAtBlanksThenAtPathSeparatorsThenBetweenCharacters) {
  const gfx::BoxFont font(6, 13);  // every character 6 pixels wide: 10 characters to a 60-pixel line
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"fits", "curto", {"curto"}},
      {"at the last blank that fits", "uma frase que quebra", {"uma frase", "que quebra"}},
      {"a blank just after the line's end", "0123456789 abc", {"0123456789", "abc"}},
      {"after a separator of a long path", "/jogos/tirvalo/dados.pak", {"/jogos/", "tirvalo/", "dados.pak"}},
      {"between characters, an accented one whole", "ãããããããããããã", {"ãããããããããã", "ãã"}},
      {"at a line break, kept empty lines", "Erro\n\nFeche", {"Erro", "", "Feche"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WrapText(font, c.text, 60), c.lines);
  }
}

// The longest texts a player can meet, and the folder and file texts with a
// long path full of accents, in the real font of the boxes.
TEST(MessageBoxText, EveryBoxOfThePlayerFitsA1024PixelScreen) {
  const gfx::Font& font = MessageBoxFont();
  const std::string folder =
      "/home/joão/Área de Trabalho/Jogos Ação e Aventura/Instalações Antigas/Tirvalo Valkren Edição Especial";
  struct Message {
    const char* shot;
    std::string text;
    MsgIcon icon;
  };
  const std::vector<Message> messages = {
      {"compressed", core::kServerCompressed, MsgIcon::Critical},
      {"expired", core::kExpiredList, MsgIcon::Critical},
      {"outdated", core::kOutdatedList, MsgIcon::Critical},
      {"incomplete", core::kUpdateIncomplete, MsgIcon::Critical},
      {"no-room", core::NoRoomMessage(6u * 1024 * 1024), MsgIcon::Critical},
      {"folder", core::FolderNotWritableMessage(folder), MsgIcon::Critical},
      {"file-create", "File create error\n\n" + core::FileNotWritableMessage(folder + "/dados/mapa01.dat"),
       MsgIcon::Critical},
      {"new-launcher", core::kNewLauncherFailed, MsgIcon::Critical},
      {"missing-version", "Não foi encontrado a versão atual do seu Jogo, instale novamente a aplicação",
       MsgIcon::Critical},
      {"game-start", "Houve um problema ao acessar o executável, verifique se seu antivirus não está deletando o "
                     "TV.exe '" + folder + "/TirvaloQLX.exe'", MsgIcon::Critical},
      {"comment", "Comentário do arquivo", MsgIcon::Information},
  };
  const char* shots = std::getenv("QLX_SHOT_DIR");
  for (const Message& m : messages) {
    SCOPED_TRACE(m.shot);
    const MessageBoxLayout layout = LayOutMessageBox(font, m.text);
    EXPECT_LE(layout.width, kMessageBoxMaxWidth);
    EXPECT_LE(layout.height, 400) << "taller than a box needs";
    EXPECT_GT(layout.lines.size(), m.text.size() > 100 ? 1u : 0u) << "a long text stayed on one line";
    ExpectWrapped(font, m.text, layout.lines, kMessageTextWidth);
    EXPECT_TRUE(Intersection(layout.button, {0, 0, layout.width, layout.height}) == layout.button);
    const gfx::PixelBuffer picture = DrawMessageBox(layout, font, m.icon);
    ASSERT_EQ(picture.width(), layout.width);
    // Ink in the text's place: the text is drawn, dark on white.
    int ink = 0;
    for (std::int32_t y = layout.text.y; y < layout.text.y + layout.line_height; ++y)
      for (std::int32_t x = layout.text.x; x < layout.width - 16; ++x) ink += (picture.at(x, y) & 0xFF) < 0x80 ? 1 : 0;
    EXPECT_GT(ink, 20) << "no text drawn";
    if (shots != nullptr) gfx::WritePng(std::string(shots) + "/linux-box-" + m.shot + ".png", picture);
  }
}

}  // namespace
}  // namespace qlx::ui
