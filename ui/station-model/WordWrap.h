#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// How wide a window draws a text (UTF-8), in its own units: pixels in a window, characters in a
// test.
using TextWidth = std::function<int(std::string_view text)>;

// text in lines no wider than width, as a reader expects them: each '\n' ends a line, and a line
// breaks only where spaces are, never within a word. A number keeps the word after it when one
// space parts them ("10.3 KiB/s", "0:52 left"); wider gaps ("Passed 3    Failed 0") may break.
// The spaces at a break go, those within a line stay. What is wider than width even on a line of
// its own is broken between its words, and a word between its characters, so that nothing is
// cut off.
std::vector<std::string> WrapWords(std::string_view text, int width, const TextWidth& widthOf);
