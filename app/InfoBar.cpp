/*
 * Splits comma-separated texts and alignment codes into per-panel lists and paints them. The
 * setters rebuild both lists through setupAll and ask for a repaint. Event_Paint then works out
 * the baseline, DrawPanels the panel step and text width, and DrawStrings places the texts with
 * these results, so the three must run in that order.
 */
#include "InfoBar.h"

#include "EdgeLocks.h"
#include "PainterGraphics.h"

#include <QPainter>

#include <cmath>

namespace {

// An empty text has no parts, so it fills no panel.
QStringList splitParts(const QString &text)
{
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char(','));
}

qint64 panelCount(qint64 n)
{
    return n < 0 ? 0 : n; // a negative count is treated as no panels
}

} // namespace

InfoBar::InfoBar(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void InfoBar::setNumberPanels(qint64 count)
{
    mNumberPanels = count;
    setupAll();
}

void InfoBar::setText(const QString &text)
{
    mText = text;
    setupAll();
}

void InfoBar::setOrientation(const QString &orientation)
{
    mOrientation = orientation;
    setupAll();
}

void InfoBar::setupAll()
{
    // Texts come first, because the orientation step fills codes only as far as PanelText reaches.
    SetupPanelText();
    SetupPanelOrientation();
    update();
}

void InfoBar::SetPanelText(qint64 panel, const QString &text, qint64 orientation)
{
    // PanelText is public and may be shorter than the panel count, so both limits are checked. A
    // panel out of range is ignored.
    if (panel < 1 || panel > mNumberPanels || panel > PanelText.size())
        return;
    const auto i = static_cast<qsizetype>(panel - 1);
    PanelText[i] = text;
    if (i < mPOrient.size()) {
        if (orientation == 0)
            mPOrient[i] = QStringLiteral("L");
        else if (orientation == 1)
            mPOrient[i] = QStringLiteral("R");
        else if (orientation == 2)
            mPOrient[i] = QStringLiteral("C");
    }
    update();
}

QString InfoBar::GetPanelText(qint64 panel) const
{
    if (panel < 1 || panel > mNumberPanels || panel > PanelText.size())
        return {};
    return PanelText.at(static_cast<qsizetype>(panel - 1));
}

void InfoBar::Event_Open()
{
    mPrintFont = QStringLiteral("Gill Sans");
    QWidget *window = parentWidget();
    const int height = 18;
    // In a parent 600 wide and 400 high the bar becomes 586 by 18 at 0, 382, with text size 13.
    // Without a parent it keeps its width, less 14, and sits at the top.
    const int width = (window ? window->width() : this->width()) - 14;
    mTextSize = height - 5;
    const int top = (window ? window->height() : height) - height;
    setGeometry(0, top, qMax(0, width), height);
    EdgeLocks::Lock(this, true, false, true, true);
    setVisible(true);
    setEnabled(true);
    setFocusPolicy(Qt::NoFocus);
    // Texts that were set before opening are left as they are.
    if (PanelText.isEmpty()) {
        SetupPanelText();
        SetupPanelOrientation();
    }
    emit Open();
}

void InfoBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    PainterGraphics g(painter, width(), height());
    Event_Paint(g);
}

void InfoBar::Event_Paint(Graphics &g)
{
    g.setTextFont(mPrintFont);
    g.setTextSize(mTextSize);
    const int ascent = g.TextAscent();
    const int textHeight = g.TextHeight();
    // Baseline that centres the text vertically, cut to a whole pixel. With ascent 10, text height
    // 13 and bar height 18: 11.5 + 2.5 - 2 = 12.
    mYPos = static_cast<int>(std::trunc((ascent + textHeight) / 2.0 + (g.Height() - textHeight) / 2.0 - 2));
    g.setForeColor(BackgroundColor);
    g.FillRect(0, 0, g.Width(), g.Height());
    g.setForeColor(OutlineColor);
    g.DrawRect(0, 0, g.Width(), g.Height());
    // Receivers draw over the background and outline but beneath the dividers and texts that
    // follow.
    emit Paint(g);
    DrawPanels(g);
    DrawStrings(g);
}

void InfoBar::DrawPanels(Graphics &g)
{
    // Zero or negative counts are laid out like one panel, which also avoids a division by zero.
    qint64 n = mNumberPanels < 1 ? 1 : mNumberPanels;
    if (n == 1) {
        mMaxTextWidth = g.Width() - 4;
        mPanelStep = 0;
        return;
    }
    // A width of 586 with 3 panels gives step 195, text width 191 and dividers at 195 and 390. The
    // 4 pixels taken off leave a margin of 2 on each side.
    mPanelStep = static_cast<qint64>(std::trunc(static_cast<double>(width()) / static_cast<double>(n)));
    mMaxTextWidth = mPanelStep - 4;
    g.setForeColor(OutlineColor);
    for (qint64 k = 1; k <= n - 1; ++k) {
        const int x = static_cast<int>(k * mPanelStep);
        g.DrawLine(x, 0, x, g.Height());
    }
    SetupPanelOrientation();
}

void InfoBar::DrawStrings(Graphics &g)
{
    g.setForeColor(TextColor);
    for (qint64 i = 0; i <= mNumberPanels - 1; ++i) {
        // The lists can be shorter than the panel count; panels beyond them stay blank.
        if (i >= PanelText.size() || i >= mPOrient.size())
            break;
        const qint64 x = i * mPanelStep + 2;
        const QString &t = PanelText.at(static_cast<qsizetype>(i));
        const QString &code = mPOrient.at(static_cast<qsizetype>(i));
        // With step 195, text width 191 and a string 60 wide, a centred text in panel 2 starts at
        // 197 + 95.5 - 30, cut to 262; a right-aligned one in panel 3 starts at 392 + 191 - 60 =
        // 523. Any other code draws nothing.
        double at;
        if (code == QLatin1String("L"))
            at = static_cast<double>(x);
        else if (code == QLatin1String("R"))
            at = std::trunc(static_cast<double>(x + mMaxTextWidth) - g.StringWidth(t));
        else if (code == QLatin1String("C"))
            at = std::trunc(static_cast<double>(x) + mMaxTextWidth / 2.0 - g.StringWidth(t) / 2.0);
        else
            continue;
        g.DrawString(t, static_cast<int>(at), mYPos, static_cast<int>(mMaxTextWidth), true);
    }
}

void InfoBar::SetupPanelText()
{
    // Remembers the panels' present texts, since these win over the parts of mText. If the panels
    // hold "A", "" and "" and mText is "x,y,z", the result is "A", "y", "z".
    const QString previous = PanelText.isEmpty() ? QString() : PanelText.join(QLatin1Char(','));
    const auto n = static_cast<qsizetype>(panelCount(mNumberPanels));
    PanelText.resize(n);
    const QStringList parts = splitParts(mText);
    for (qsizetype i = 0; i < qMin(n, parts.size()); ++i)
        PanelText[i] = parts.at(i);
    if (previous.isEmpty())
        return;
    const QStringList before = splitParts(previous);
    for (qsizetype i = 0; i < qMin(n, before.size()); ++i)
        if (!before.at(i).isEmpty())
            PanelText[i] = before.at(i);
}

void InfoBar::SetupPanelOrientation()
{
    const auto n = static_cast<qsizetype>(panelCount(mNumberPanels));
    mPOrient.resize(n);
    const qsizetype upto = qMin(n, PanelText.size());
    const QStringList parts = splitParts(mOrientation);
    qsizetype i = 0;
    // Codes are accepted in either case, and panels without one get "L": "l,c" for three panels
    // gives L, C, L.
    for (; i < qMin(upto, parts.size()); ++i)
        mPOrient[i] = parts.at(i).toUpper();
    for (; i < upto; ++i)
        mPOrient[i] = QStringLiteral("L");
}
