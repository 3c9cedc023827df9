#pragma once

#include <string>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QWidget;

// The set-up's boxes for the line's database and the pool of serial numbers.
struct LineDbRow {
    QLineEdit* pDatabase = nullptr;
    QLineEdit* pSerialPool = nullptr;
};

// The boxes with their labels, in the focus order, on a row of their own.
QHBoxLayout* MakeLineDbRow(QWidget* box, LineDbRow& row);

// The pool's line above the tiles ("Next VB-000123 · 4,876 left"); hidden while text is empty,
// as it is for a run that draws no serial numbers.
QLabel* MakePoolLine(QWidget* parent);
void ShowPoolLine(QLabel* line, const std::string& text);
