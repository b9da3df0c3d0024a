#pragma once
// A status bar drawn by hand: a row of equally wide panels along the window's foot, each with one
// line of text aligned left ("L"), centred ("C") or right ("R"), with thin dividers between them.
// Texts and alignments come from the comma-separated Text and Orientation; SetPanelText changes
// one panel. The paint code works on a Graphics so that tests can check where things go.
#include <QStringList>
#include <QWidget>

#include <cstdint>

class Graphics;

class InfoBar : public QWidget
{
    Q_OBJECT
public:
    explicit InfoBar(QWidget *parent = nullptr);

    std::uint32_t TextColor = 0x00666666;
    std::uint32_t BackgroundColor = 0x00FFFFFF;
    std::uint32_t OutlineColor = 0x00E6E6E6;
    // The text of each panel; index 0 is panel 1.
    QStringList PanelText;

    qint64 NumberPanels() const { return mNumberPanels; }
    void setNumberPanels(qint64 count);
    QString Text() const { return mText; }
    void setText(const QString &text);
    QString Orientation() const { return mOrientation; }
    void setOrientation(const QString &orientation);

    // panel counts from 1; orientation 0 is left, 1 right, 2 centred, others keep the panel's.
    void SetPanelText(qint64 panel, const QString &text, qint64 orientation);
    QString GetPanelText(qint64 panel) const;

    // Takes the bar's place at the foot of its window, as it does when the window opens.
    void Event_Open();
    // Draws the whole bar on g.
    void Event_Paint(Graphics &g);

    // What the last paint worked out, and the panel codes.
    int yPos() const { return mYPos; }
    qint64 PanelStep() const { return mPanelStep; }
    qint64 MaxTextWidth() const { return mMaxTextWidth; }
    const QStringList &POrient() const { return mPOrient; }
    QString PrintFont() const { return mPrintFont; }
    int TextSize() const { return mTextSize; }

signals:
    void Open();
    void Paint(Graphics &g);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void DrawPanels(Graphics &g);
    void DrawStrings(Graphics &g);
    void SetupPanelOrientation();
    void SetupPanelText();
    void setupAll();

    QString mPrintFont;
    int mYPos = 0;
    qint64 mNumberPanels = 1;
    qint64 mMaxTextWidth = 0;
    QString mText;
    qint64 mPanelStep = 0;
    QString mOrientation = QStringLiteral("L");
    QStringList mPOrient;
    int mTextSize = 0;
};
