// An emulated machine that keeps a picture of the screen at the moments a
// user could look at it: each key read, each wait and each beep. Dialogs are
// modal, so these pictures are how a test sees what they showed before they
// put the screen back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/emulated.h"

struct ScreenPicture {
  enum Kind { kKeyRead, kWait, kBeep } kind;
  int64_t at_ms;
  int wait_ms;  // for kWait
  std::vector<uint8_t> cells;
  int cursor_row, cursor_col;
  bool cursor_visible;
  int cursor_first, cursor_last;
  bool pointer_visible;

  uint8_t Char(int row, int col) const { return cells[(row - 1) * 160 + (col - 1) * 2]; }
  uint8_t Attr(int row, int col) const { return cells[(row - 1) * 160 + (col - 1) * 2 + 1]; }
  std::string Text(int row, int col, int length) const {
    std::string out;
    for (int i = 0; i < length; ++i) out += static_cast<char>(Char(row, col + i));
    return out;
  }
};

// A selection of pictures. Taken from a temporary list, an element comes
// back as a copy, so `const ScreenPicture& p = machine.KeyReads().at(0);`
// keeps a live picture instead of a reference into a destroyed vector.
class PictureList {
 public:
  explicit PictureList(std::vector<ScreenPicture> pictures) : pictures_(std::move(pictures)) {}

  size_t size() const { return pictures_.size(); }
  bool empty() const { return pictures_.empty(); }
  std::vector<ScreenPicture>::const_iterator begin() const { return pictures_.begin(); }
  std::vector<ScreenPicture>::const_iterator end() const { return pictures_.end(); }

  const ScreenPicture& at(size_t n) const& { return pictures_.at(n); }
  ScreenPicture at(size_t n) && { return pictures_.at(n); }
  const ScreenPicture& operator[](size_t n) const& { return pictures_.at(n); }
  ScreenPicture operator[](size_t n) && { return pictures_.at(n); }
  const ScreenPicture& front() const& { return pictures_.at(0); }
  ScreenPicture front() && { return pictures_.at(0); }
  const ScreenPicture& back() const& { return pictures_.at(pictures_.size() - 1); }
  ScreenPicture back() && { return pictures_.at(pictures_.size() - 1); }

 private:
  std::vector<ScreenPicture> pictures_;
};

class RecordingMachine : public plat::EmulatedMachine {
 public:
  plat::KeyPair ReadKey() override {
    Take(ScreenPicture::kKeyRead, 0);
    return EmulatedMachine::ReadKey();
  }
  void Wait(int delay_ms) override {
    Take(ScreenPicture::kWait, delay_ms);
    EmulatedMachine::Wait(delay_ms);
  }
  void Sound(int frequency_hz, int duration_ms) override {
    Take(ScreenPicture::kBeep, 0);
    EmulatedMachine::Sound(frequency_hz, duration_ms);
  }

  // The pictures taken at waits of exactly delay_ms, in order.
  PictureList WaitsOf(int delay_ms) const {
    std::vector<ScreenPicture> out;
    for (const ScreenPicture& p : pictures)
      if (p.kind == ScreenPicture::kWait && p.wait_ms == delay_ms) out.push_back(p);
    return PictureList(std::move(out));
  }
  PictureList KeyReads() const {
    std::vector<ScreenPicture> out;
    for (const ScreenPicture& p : pictures)
      if (p.kind == ScreenPicture::kKeyRead) out.push_back(p);
    return PictureList(std::move(out));
  }
  // Every cell of the visible screen, character and attribute.
  std::vector<uint8_t> VisibleCells() {
    return {ScreenMemory(), ScreenMemory() + plat::kScreenBytes};
  }

  std::vector<ScreenPicture> pictures;

 private:
  void Take(ScreenPicture::Kind kind, int delay_ms) {
    pictures.push_back({kind, NowMs(), delay_ms,
                        std::vector<uint8_t>(ScreenMemory(), ScreenMemory() + plat::kScreenBytes),
                        CursorRow(), CursorCol(), CursorVisible(), CursorFirstLine(),
                        CursorLastLine(), PointerVisible()});
  }
};

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::SetMachine(&machine); }
  void TearDown() override { plat::SetMachine(nullptr); }
  // A screen that is not blank, so a wrong restore shows.
  void FillScreenWithPattern() {
    uint8_t* memory = machine.ScreenMemory();
    for (int i = 0; i < plat::kScreenBytes; i += 2) {
      memory[i] = static_cast<uint8_t>('!' + (i / 2) % 90);
      memory[i + 1] = static_cast<uint8_t>((i / 2) % 251);
    }
  }
  RecordingMachine machine;
};
