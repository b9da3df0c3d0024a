// The info bar's layout numbers, alignment codes and panel texts, checked on a recording
// drawing context.
#include "AppTestSupport.h"

#include "Graphics.h"
#include "InfoBar.h"

#include <map>

namespace {

// Stands in for the drawing surface: measures come from plain fields that a test sets, and the
// fill, rectangle, line and text calls are appended to lists in call order. The lists are not
// cleared between paints, so two paints on one object add up. Bold and colour calls are dropped
// and cannot be checked through this class.
class RecordingGraphics final : public Graphics
{
public:
    struct Text
    {
        QString text;
        int x, y, wrap;
        bool condense;
    };

    // These defaults match the 586 by 18 bar that threePanels builds. A test that needs other
    // measures sets the fields before Event_Paint, since the layout is worked out during the
    // paint.
    int width = 586, height = 18, ascent = 11, textHeight = 13;
    std::map<QString, double> stringWidths; // others: 0
    QList<QLine> lines;
    QList<Text> texts;
    QList<QRect> fills, rects;
    QString font;
    int size = 0;

    int Width() const override { return width; }
    int Height() const override { return height; }
    void setTextFont(const QString &family) override { font = family; }
    void setTextSize(int pixelSize) override { size = pixelSize; }
    void setBold(bool) override {}
    int TextAscent() const override { return ascent; }
    int TextHeight() const override { return textHeight; }
    double StringWidth(const QString &text) const override
    {
        // A text without an entry measures 0, so centred text then starts at the middle of its
        // panel and right-aligned text at the right edge. The lookup uses find because operator[]
        // would insert missing texts and cannot be called on a map in a const method.
        const auto it = stringWidths.find(text);
        return it == stringWidths.end() ? 0 : it->second;
    }
    void setForeColor(std::uint32_t) override {}
    void FillRect(int x, int y, int w, int h) override { fills << QRect(x, y, w, h); }
    void DrawRect(int x, int y, int w, int h) override { rects << QRect(x, y, w, h); }
    void DrawLine(int x1, int y1, int x2, int y2) override { lines << QLine(x1, y1, x2, y2); }
    void DrawString(const QString &text, int x, int y, int wrap, bool condense) override
    {
        texts << Text{text, x, y, wrap, condense};
    }
    // Gives the first drawing of a text, or null when it was not drawn. The pointer refers into
    // the list, so it must not be kept across another paint, which may move the elements.
    const Text *find(const QString &t) const
    {
        for (const auto &e : texts)
            if (e.text == t)
                return &e;
        return nullptr;
    }
};

// A bar as the main window sets it up, 586 wide.
std::unique_ptr<InfoBar> threePanels(const QString &orientation = QStringLiteral("l,c,r"))
{
    auto bar = std::make_unique<InfoBar>();
    bar->resize(586, 18);
    bar->setNumberPanels(3);
    bar->setText(QStringLiteral("a,b,c"));
    bar->setOrientation(orientation);
    return bar;
}

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot ending in _data supplies the
// rows for the slot of the same name. Nearly all checks follow one path: set up a bar, call
// Event_Paint with a recording context, then compare the recorded calls and the bar's own numbers.
class tst_InfoBar : public QObject
{
    Q_OBJECT

private slots:
    void barWithNothingSet()
    {
        InfoBar bar;
        bar.resize(314, 18);
        // Nothing has been set on this bar, so the open and the paint must bring it to a usable
        // state by themselves: one panel, coded L, with an empty text.
        bar.Event_Open();
        RecordingGraphics g;
        g.width = 300;
        bar.Event_Paint(g);
        QCOMPARE(bar.NumberPanels(), qint64(1));
        QCOMPARE(bar.POrient(), QStringList{QStringLiteral("L")});
        QCOMPARE(bar.PanelText, QStringList{QString()});
        // The text width is the panel width less 4, two pixels of margin on each side: 300 - 4 =
        // 296. A single panel has step 0 and therefore no divider line.
        QCOMPARE(bar.MaxTextWidth(), qint64(296));
        QCOMPARE(bar.PanelStep(), qint64(0));
        QCOMPARE(g.fills, QList<QRect>{QRect(0, 0, 300, 18)});
        QCOMPARE(g.rects, QList<QRect>{QRect(0, 0, 300, 18)});
        QVERIFY(g.lines.isEmpty());
    }

    void threePanelsLayout()
    {
        auto bar = threePanels();
        RecordingGraphics g;
        g.stringWidths[QStringLiteral("b")] = 50;
        g.stringWidths[QStringLiteral("c")] = 40;
        bar->Event_Paint(g);
        // 586 / 3 is 195.33, cut to a step of 195, and the text width is 195 - 4 = 191. Dividers
        // stand at 1 x 195 and 2 x 195; none follows the last panel.
        QCOMPARE(bar->PanelStep(), qint64(195));
        QCOMPARE(bar->MaxTextWidth(), qint64(191));
        QCOMPARE(g.lines, (QList<QLine>{QLine(195, 0, 195, 18), QLine(390, 0, 390, 18)}));
        QCOMPARE(g.find("a")->x, 2);
        QCOMPARE(g.find("b")->x, 267); // 197 + 95.5 - 25, truncated
        // Panel 3 starts at 2 x 195 plus the margin of 2, which is 392. Right alignment adds the
        // text width and takes off the measured 40, giving 543.
        QCOMPARE(g.find("c")->x, 392 + 191 - 40);
        for (const auto &t : g.texts) {
            QCOMPARE(t.wrap, 191);
            QVERIFY(t.condense);
            QCOMPARE(t.y, 12);
        }
    }

    // The rows pin the whole-pixel result: ascents of 10 and 11 at the same text height share
    // baseline 12, while ascent 12 with height 16 moves it to 13.
    void baseline_data()
    {
        QTest::addColumn<int>("ascent");
        QTest::addColumn<int>("textHeight");
        QTest::addColumn<int>("yPos");
        QTest::newRow("ascent 11") << 11 << 13 << 12;
        QTest::newRow("ascent 10") << 10 << 13 << 12;
        QTest::newRow("ascent 12, height 16") << 12 << 16 << 13;
    }
    void baseline()
    {
        QFETCH(int, ascent);
        QFETCH(int, textHeight);
        QFETCH(int, yPos);
        auto bar = threePanels();
        RecordingGraphics g;
        g.ascent = ascent;
        g.textHeight = textHeight;
        bar->Event_Paint(g);
        QCOMPARE(bar->yPos(), yPos);
    }

    // The codes are the comma-separated entries in upper case with blanks kept, so " C" is not the
    // same code as "C". A panel whose code is not recognised is skipped when painting, but its
    // code stays in the list.
    void orientationCodes_data()
    {
        QTest::addColumn<QString>("orientation");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QStringList>("drawn");
        QTest::newRow("lower case") << "l,c,r" << QStringList{"L", "C", "R"} << QStringList{"a", "b", "c"};
        QTest::newRow("missing entry is L") << "L,R" << QStringList{"L", "R", "L"} << QStringList{"a", "b", "c"};
        QTest::newRow("blank before C: not drawn") << "l, c" << QStringList{"L", " C", "L"} << QStringList{"a", "c"};
        QTest::newRow("unknown letter: not drawn") << "x,c,r" << QStringList{"X", "C", "R"} << QStringList{"b", "c"};
    }
    void orientationCodes()
    {
        QFETCH(QString, orientation);
        QFETCH(QStringList, codes);
        QFETCH(QStringList, drawn);
        auto bar = threePanels(orientation);
        RecordingGraphics g;
        // The paint has to come before POrient is read, because with several panels it rebuilds
        // the codes from the orientation string.
        bar->Event_Paint(g);
        QCOMPARE(bar->POrient(), codes);
        QStringList texts;
        for (const auto &t : g.texts)
            texts << t.text;
        QCOMPARE(texts, drawn);
    }

    void panelTexts()
    {
        InfoBar bar;
        bar.setNumberPanels(3);
        bar.setText(QStringLiteral("a,b,c"));
        bar.setText(QStringLiteral("x,y,z"));
        QCOMPARE(bar.PanelText, (QStringList{"a", "b", "c"})); // filled panels keep their text
        QCOMPARE(bar.Text(), QStringLiteral("x,y,z"));

        InfoBar second;
        second.setNumberPanels(3);
        second.setText(QStringLiteral("a,,c"));
        // The first text left panel 2 empty and SetPanelText has now filled it, so the next
        // setText finds no empty panel and changes nothing.
        second.SetPanelText(2, QStringLiteral("v"), 0);
        second.setText(QStringLiteral("p,q,r"));
        QCOMPARE(second.PanelText, (QStringList{"a", "v", "c"}));

        InfoBar third;
        third.setNumberPanels(3);
        third.setText(QStringLiteral(",y,z"));
        // The panels hold "", "y" and "z" before this call. Setting the panel count again behaves
        // like joining the texts with commas and splitting them anew: "a,b,y,z" gives a, b and y,
        // and z falls off the end.
        third.SetPanelText(1, QStringLiteral("a,b"), 0);
        third.setNumberPanels(3);
        QCOMPARE(third.PanelText, (QStringList{"a", "b", "y"})); // a comma in a panel text splits it

        // Panel numbers run from 1 to the panel count, whereas the PanelText list counts from 0.
        // Outside that range reading gives an empty string and writing leaves the panels as they
        // were.
        QCOMPARE(third.GetPanelText(0), QString());
        QCOMPARE(third.GetPanelText(4), QString());
        third.SetPanelText(4, QStringLiteral("no"), 0);
        third.SetPanelText(0, QStringLiteral("no"), 0);
        QCOMPARE(third.PanelText, (QStringList{"a", "b", "y"}));
    }

    void setPanelTextOrientationLasts_data()
    {
        QTest::addColumn<int>("panels");
        QTest::addColumn<int>("expectedX");
        // Three panels: the paint rebuilds the codes from Orientation, so panel 2 stays centred.
        QTest::newRow("three panels, centred again") << 3 << int(197 + 95.5 - 5);
        // One panel: the code from SetPanelText stays, right-aligned.
        QTest::newRow("one panel, right") << 1 << (2 + 582 - 10);
    }
    void setPanelTextOrientationLasts()
    {
        QFETCH(int, panels);
        QFETCH(int, expectedX);
        auto bar = threePanels();
        // The count must shrink before the text is set, since the test then addresses panel 1. The
        // orientation string still reads "l,c,r", yet the single panel keeps the right alignment
        // asked for by the last argument, 1.
        if (panels == 1)
            bar->setNumberPanels(1);
        const qint64 panel = panels == 1 ? 1 : 2;
        bar->SetPanelText(panel, QStringLiteral("t"), 1);
        RecordingGraphics g;
        g.stringWidths[QStringLiteral("t")] = 10;
        bar->Event_Paint(g);
        QVERIFY(g.find("t"));
        QCOMPARE(g.find("t")->x, expectedX);
    }

    // The start is worked out from the full measured width and is not held at the panel's left
    // edge: 2 + 191 - 250 = -57. The wrap width passed along stays 191.
    void wideRightTextStartsLeftOfItsPanel()
    {
        auto bar = threePanels(QStringLiteral("r,c,r"));
        RecordingGraphics g;
        g.stringWidths[QStringLiteral("a")] = 250;
        bar->Event_Paint(g);
        QCOMPARE(g.find("a")->x, 2 + 191 - 250);
        QCOMPARE(g.find("a")->wrap, 191);
    }

    void noPanels()
    {
        InfoBar bar;
        bar.resize(200, 18);
        // A count of zero must not lead to a division by the number of panels. The text width then
        // comes from the whole bar, 200 - 4 = 196.
        bar.setNumberPanels(0);
        RecordingGraphics g;
        g.width = 200;
        bar.Event_Paint(g);
        QVERIFY(bar.PanelText.isEmpty());
        QVERIFY(g.texts.isEmpty());
        QCOMPARE(bar.MaxTextWidth(), qint64(196));
        bar.setNumberPanels(-2); // treated as none
        // This paints on the same context as before, so the empty text list covers both the zero
        // and the negative count.
        bar.Event_Paint(g);
        QVERIFY(g.texts.isEmpty());
    }

    void openTakesItsPlaceAtTheFoot()
    {
        QWidget window;
        window.resize(600, 400);
        auto *bar = new InfoBar(&window);
        bar->setGeometry(0, 385, 100, 15);
        bool opened = false;
        connect(bar, &InfoBar::Open, this, [&] { opened = true; });
        // Opening discards the geometry set above. The bar becomes 18 high, sits at 400 - 18 = 382
        // and is 600 - 14 = 586 wide.
        bar->Event_Open();
        QVERIFY(opened);
        QCOMPARE(bar->geometry(), QRect(0, 382, 586, 18));
        QCOMPARE(bar->PrintFont(), QStringLiteral("Gill Sans"));
        QCOMPARE(bar->TextSize(), 13);
        QCOMPARE(bar->PanelText, QStringList{QString()}); // set up because nothing had been
        window.show();
        // After the resize the same distances must hold: 500 - 18 = 482 and 700 - 14 = 686. The
        // check retries because a shown window may get its new size only once events are
        // processed.
        window.resize(700, 500);
        QTRY_COMPARE(bar->geometry(), QRect(0, 482, 686, 18));
        QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
    }

    void paintsOnScreen()
    {
        QWidget window;
        window.resize(600, 400);
        auto bar = threePanels();
        bar->setParent(&window);
        bar->Event_Open();
        bar->SetPanelText(2, QStringLiteral("Version 2.0.0"), 0);
        // Grabbing renders the widget into an image without the window being shown. The pixel
        // positions below equal widget coordinates at a device pixel ratio of 1.
        const QImage image = bar->grab().toImage();
        bar.release(); // the window owns it now
        // Divider lines in the outline colour at the panel steps.
        QCOMPARE(image.pixelColor(195, 9), QColor(0xE6, 0xE6, 0xE6));
        QCOMPARE(image.pixelColor(390, 9), QColor(0xE6, 0xE6, 0xE6));
        // Some text pixels in the middle panel.
        bool dark = false;
        // The search begins past the divider at 195 and leaves out the top and bottom two rows,
        // where the outline runs. The outline colour has lightness 230, above the limit of 200, so
        // it could not pass for text anyway.
        for (int x = 197; x < 390 && !dark; ++x)
            for (int y = 2; y < 16 && !dark; ++y)
                dark = image.pixelColor(x, y).lightness() < 200;
        QVERIFY(dark);
    }
};

TOLVARO_APP_TEST_MAIN(tst_InfoBar)
#include "tst_InfoBar.moc"
