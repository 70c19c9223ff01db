#pragma once

class QString;

// The forms ask for "Arial" and the gauge for "微软雅黑" (Microsoft YaHei). Where
// a family is not installed (usual on Linux), map it onto installed families
// that also carry the CJK glyphs, so Chinese never shows as empty boxes.
// Changes nothing where the families exist (Windows). Call it after the
// QApplication exists and before any window is built.
void install_font_substitutions();

// Whether the font family is installed (not merely substituted).
bool has_font_family(const QString& family);
