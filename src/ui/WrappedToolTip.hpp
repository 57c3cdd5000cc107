#pragma once

#include <QString>

namespace q7 {

// A text of any length as a tooltip, such as the whole of a name that a
// widget shows only part of (cut short, or of several lines shown as one):
// rich text that Qt shows as it is laid out here. Each of the text's lines is
// a paragraph, wrapped (at word boundaries, anywhere within a word longer than
// a line) to a width that fits the screen; the text is escaped, so that markup
// in a name shows as the characters it is made of. The help, when given,
// follows in a paragraph of its own.
QString wrappedToolTip(const QString& text, const QString& help = {});

} // namespace q7
