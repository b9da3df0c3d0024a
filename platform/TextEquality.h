#pragma once
// The program's ordinary text equality: equal when the texts differ at most in the letter case of
// ASCII letters. Used wherever two texts are compared as words (stage letters, the ignore list,
// digests, URL schemes, folder names). Markers and name suffixes that must match exactly use ==.
#include <QStringList>
#include <QStringView>

bool TextEquals(QStringView a, QStringView b);
bool TextListContains(const QStringList &list, QStringView text);
// Whether text begins with prefix under the same equality.
bool TextStartsWith(QStringView text, QStringView prefix);
