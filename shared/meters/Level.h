// Level: the level meter of both programs (tLevel) and the player's spectrum
// (tSpectrum). Each composes its picture off screen from a cached background
// and a cached fill (gradient and grid painted once per size) and paints it
// in one piece.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <array>

namespace mirel {

// Colours are given as the system's colour numbers, blue-green-red ($600000 is dark blue).
constexpr QRgb BgrColor(uint32_t bgr) {
    return qRgb(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

// Shared painting of the two controls: background and fill gradients, grid.
class MeterSurfaces {
public:
    void Build(int width, int fillWidth, int height, bool showGrid, bool gridBelowTen, bool transparent);
    bool Built() const { return built_; }
    void Invalidate() { built_ = false; }
    int GridStep() const { return gridStep_; }
    bool GridOn() const { return gridOn_; }

    QImage Bkg, Fill, Tmp;

private:
    bool built_ = false;
    int gridStep_ = 0;
    bool gridOn_ = false;
};

class tLevel : public QWidget {
    Q_OBJECT
public:
    explicit tLevel(QWidget* parent = nullptr);

    int Value() const { return fValue; }
    void SetValue(int v); // stores and draws at once
    void Draw();
    void Clear();
    // The composed picture (what the next paint shows).
    const QImage& Image() const { return s_.Tmp; }

    int Min = 0;
    int Max = 100;
    bool ShowGrid = true;
    QRgb GridColor = BgrColor(0x4040);
    bool ShowPeak = true;
    int PeakFallStep = 1;
    bool Transparent = false;

    int PeakPos = 65535;
    int PeakColorPos = 0;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    MeterSurfaces s_;
    int fValue = 0;
};

class tSpectrum : public QWidget {
    Q_OBJECT
public:
    explicit tSpectrum(QWidget* parent = nullptr);

    void SetNmbrOfBlocks(int v);
    int NmbrOfBlocks() const { return nmbrOfBlocks_; }
    // Composes from fftData (magnitudes 0..1) and paints.
    void Draw(int fftNumSamples, int sampleRate);
    void Clear();
    const QImage& Image() const { return s_.Tmp; }
    int BlockWidth() const { return blockWidth_; }
    const std::array<int, 33>& HzArray() const { return hzArray_; }

    std::array<float, 1024> fftData{};
    int MinHz = 160, MaxHz = 10000;
    int Min = 0, Max = 128;
    bool ShowGrid = true;
    QRgb GridColor = BgrColor(0x4040);
    bool Transparent = false;

    std::array<int, 129> fftPeaks{};
    std::array<int, 129> fftFallOff{};

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    MeterSurfaces s_;
    std::array<int, 129> peakColorPos_{};
    std::array<int, 33> hzArray_{};
    int nmbrOfBlocks_ = 2;
    int blockWidth_ = 0;
};

} // namespace mirel
