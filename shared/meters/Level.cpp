/*
 * Draws two meters, a single level bar and a row of spectrum bars, by composing each frame in an
 * off-screen image and painting that image whole. MeterSurfaces::Build paints a background and a
 * fill gradient with grid rows once per size. Each Draw copies background rows above a bar's top
 * and fill rows below it into Tmp, adds a falling peak row, and calls update. A resize only marks
 * the surfaces stale, so the next Draw or Clear rebuilds them.
 */
#include "meters/Level.h"

#include <QApplication>
#include <QPainter>
#include <cmath>
#include <cstring>

namespace mirel {

namespace {

const QRgb BkgBottom = BgrColor(0x600000);
const QRgb FillBottom = BgrColor(0x800000);
const QRgb FillMiddle = BgrColor(0xF0F0F0);
const QRgb FillTop = BgrColor(0x0000C0);

// Integer weighted average per channel; callers pass weights summing to 100, so w1 is c1's
// percentage.
QRgb Blend(QRgb c1, QRgb c2, int w1, int w2) {
    const int w = w1 + w2;
    return qRgb((qRed(c1) * w1 + qRed(c2) * w2) / w, (qGreen(c1) * w1 + qGreen(c2) * w2) / w,
                (qBlue(c1) * w1 + qBlue(c2) * w2) / w);
}

// from + round(k * (to - from) / n) per channel
QRgb Step(QRgb from, QRgb to, int k, int n) {
    // Example: a channel going from 0 to 255 with k=1 and n=2 gives 0 + round(127.5) = 128; k = n
    // lands exactly on to.
    if (n <= 0) return from;
    auto ch = [&](int a, int b) { return a + static_cast<int>(std::lround(double(k) * (b - a) / n)); };
    return qRgb(ch(qRed(from), qRed(to)), ch(qGreen(from), qGreen(to)), ch(qBlue(from), qBlue(to)));
}

void FillRow(QImage& img, int row, QRgb c) {
    // Rows outside the image are ignored; Build relies on this when it asks for row H.
    if (row < 0 || row >= img.height()) return;
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(row));
    for (int x = 0; x < img.width(); ++x) line[x] = c;
}

// Copies rows [from, to) of src into dst at the same rows, columns [x, x + w).
void CopyRows(const QImage& src, int srcX, QImage& dst, int x, int w, int from, int to) {
    // Rows and width are clipped to both images, so callers may pass full heights and block
    // widths; a nonpositive width copies nothing.
    from = std::max(from, 0);
    to = std::min(to, std::min(src.height(), dst.height()));
    w = std::min({w, src.width() - srcX, dst.width() - x});
    if (w <= 0) return;
    for (int r = from; r < to; ++r)
        std::memcpy(reinterpret_cast<QRgb*>(dst.scanLine(r)) + x, reinterpret_cast<const QRgb*>(src.constScanLine(r)) + srcX,
                    static_cast<size_t>(w) * sizeof(QRgb));
}

} // namespace

void MeterSurfaces::Build(int width, int fillWidth, int height, bool showGrid, bool gridBelowTen, bool transparent) {
    const int W = std::max(width, 1), H = std::max(height, 1), FW = std::max(fillWidth, 1);
    const QImage::Format fmt = transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    Bkg = QImage(W, H, fmt);
    Fill = QImage(FW, H, fmt);
    Tmp = QImage(W, H, fmt);

    // Background: a gradient from a light blend of white at the top to dark blue.
    const int w = std::min(static_cast<int>(std::lround(3 * std::sqrt(double(H)))) + 10, 50);
    // The white share grows with height and is capped at 50: H=128 gives round(3·√128) = 34, so w
    // = 44 and the top colour is 44% white.
    const QRgb top = Blend(qRgb(255, 255, 255), BkgBottom, w, 100 - w);
    // Painted even for a transparent meter, because the grid rows take their blend colour from it.
    QImage painted(W, H, QImage::Format_RGB32);
    for (int s = 0; s < H; ++s) FillRow(painted, s, Step(top, BkgBottom, s, H));
    if (transparent) Bkg.fill(Qt::transparent);
    else Bkg = painted;

    // Fill: red at the top to light grey in the middle, dark blue at the bottom.
    const int q = H / 2;
    // The top half reaches FillMiddle at row q; the bottom loop starts at row H, which FillRow
    // drops, and climbs to FillMiddle at row H−q.
    for (int k = 0; k <= q; ++k) FillRow(Fill, k, Step(FillTop, FillMiddle, k, q));
    for (int k = 0; k <= q; ++k) FillRow(Fill, H - k, Step(FillBottom, FillMiddle, k, q));

    // H=128 gives grid rows 12, 24 … 120; below 10 rows the step is 0 and no grid appears.
    gridStep_ = H / 10;
    gridOn_ = showGrid && gridStep_ > 0 && (gridBelowTen || H >= 10);
    if (gridOn_) {
        for (int y = gridStep_; y < H; y += gridStep_) {
            const QRgb f = Fill.pixel(0, y), b = painted.pixel(0, y);
            FillRow(Fill, y, qRgb((qRed(f) + qRed(b)) / 2, (qGreen(f) + qGreen(b)) / 2, (qBlue(f) + qBlue(b)) / 2));
        }
    }
    Tmp = Bkg.copy();
    built_ = true;
}

// ---------------------------------------------------------------- tLevel

tLevel::tLevel(QWidget* parent) : QWidget(parent) {
    resize(18, 128);
    setAttribute(Qt::WA_OpaquePaintEvent, !Transparent);
}

void tLevel::SetValue(int v) {
    fValue = v;
    Draw();
}

void tLevel::Draw() {
    const int H = height();
    if (!s_.Built() || s_.Tmp.size() != size()) s_.Build(width(), width(), H, ShowGrid, false, Transparent);
    if (!isEnabled()) {
        s_.Tmp = s_.Bkg.copy();
        update();
        return;
    }
    // The square root makes low levels taller. Example: Max 100, value 25, H 128 gives ratio 0.25
    // and lit 64, so rows 0–63 come from Bkg and rows 64–127 from Fill.
    double ratio = Max > 0 ? double(fValue) / Max : 0.0;
    ratio = std::clamp(ratio, 0.0, 1.0);
    const int lit = static_cast<int>(std::lround(std::sqrt(ratio) * H));
    const int top = H - lit;
    CopyRows(s_.Bkg, 0, s_.Tmp, 0, width(), 0, top);
    CopyRows(s_.Fill, 0, s_.Tmp, 0, width(), top, H);
    if (ShowPeak) {
        if (top < PeakPos) {
            PeakPos = top;
            // One row lower when the top is a grid row, so the peak is not drawn in the grid's
            // colour.
            PeakColorPos = (s_.GridOn() && top % s_.GridStep() == 0) ? top + 1 : top;
        } else {
            // Otherwise the peak falls PeakFallStep rows per Draw and is drawn only while it stays
            // above the bar.
            PeakPos += PeakFallStep;
            if (PeakPos < top && PeakPos >= 0) {
                const int src = std::clamp(PeakColorPos, 0, H - 1);
                std::memcpy(s_.Tmp.scanLine(PeakPos), s_.Fill.constScanLine(src),
                            static_cast<size_t>(s_.Tmp.width()) * sizeof(QRgb));
            }
        }
    }
    update();
}

void tLevel::Clear() {
    if (!s_.Built()) s_.Build(width(), width(), height(), ShowGrid, false, Transparent);
    s_.Tmp = s_.Bkg.copy();
    update();
}

void tLevel::paintEvent(QPaintEvent*) {
    if (!s_.Built()) return;
    QPainter p(this);
    p.drawImage(0, 0, s_.Tmp);
}

void tLevel::resizeEvent(QResizeEvent*) { s_.Invalidate(); }

// ------------------------------------------------------------- tSpectrum

tSpectrum::tSpectrum(QWidget* parent) : QWidget(parent) {
    resize(144, 128);
    setAttribute(Qt::WA_OpaquePaintEvent, !Transparent);
    SetNmbrOfBlocks(2);
}

void tSpectrum::SetNmbrOfBlocks(int v) {
    nmbrOfBlocks_ = std::clamp(v, 1, 32);
    hzArray_.fill(0);
    if (MinHz <= 0 || MaxHz <= 0) {
        QApplication::beep();
        return;
    }
    // Band edges grow geometrically: the defaults 160..10000 Hz with 2 blocks give a ≈ 7.91 and
    // edges 160, 1265 and 10000.
    const double a = std::pow(double(MaxHz) / MinHz, 1.0 / nmbrOfBlocks_);
    for (int i = 0; i <= nmbrOfBlocks_; ++i)
        hzArray_[static_cast<size_t>(i)] = static_cast<int>(std::lround(MinHz * std::pow(a, i)));
    s_.Invalidate();
}

void tSpectrum::Draw(int fftNumSamples, int sampleRate) {
    const int H = height();
    if (!s_.Built() || s_.Tmp.size() != size()) {
        // Fill is one block wide: 144 pixels / 2 blocks = 72.
        blockWidth_ = std::max(1, width() / nmbrOfBlocks_);
        s_.Build(width(), blockWidth_, H, ShowGrid, true, Transparent);
    }
    if (!isEnabled()) {
        s_.Tmp = s_.Bkg.copy();
        update();
        return;
    }
    const double binHz = fftNumSamples > 0 ? (sampleRate / 2.0) / fftNumSamples : 0.0;
    // j carries over between blocks, so each bin feeds one block, and block 0 also takes the bins
    // below MinHz.
    size_t j = 0;
    for (int i = 0; i < nmbrOfBlocks_; ++i) {
        const auto bi = static_cast<size_t>(i);
        float m = 0;
        if (fftNumSamples >= 256 && binHz > 0) {
            // With 44100 Hz and 1024 bins (≈21.5 Hz each), block 0 ends at 1265/21.5 ≈ bin 59.
            const size_t last = std::min<size_t>(fftData.size(),
                static_cast<size_t>(std::max(0L, std::lround(hzArray_[bi + 1] / binHz))));
            for (; j < last; ++j) m = std::max(m, fftData[j]);
            j = std::max(j, last);
        }
        // Any magnitude of 0.25 or more fills the full height.
        const int h = std::min(H, static_cast<int>(std::sqrt(std::max(0.0f, m)) * 2 * H));
        // The bar rises at once and falls 3 rows per Draw.
        if (h >= fftFallOff[bi]) fftFallOff[bi] = h;
        else fftFallOff[bi] = std::max(0, fftFallOff[bi] - 3);

        const int x = i * blockWidth_;
        const int top = H - fftFallOff[bi];
        CopyRows(s_.Bkg, x, s_.Tmp, x, blockWidth_, 0, H);
        // One pixel narrower than the block, leaving a gap between bars.
        CopyRows(s_.Fill, 0, s_.Tmp, x, blockWidth_ - 1, top, H);

        if (h > fftPeaks[bi]) {
            fftPeaks[bi] = h;
            const int row = H - h;
            peakColorPos_[bi] = (s_.GridOn() && row % s_.GridStep() == 0) ? row + 1 : row;
        } else if (h < fftPeaks[bi]) {
            const int row = H - fftPeaks[bi];
            if (row >= 0 && row < H) {
                const int src = std::clamp(peakColorPos_[bi], 0, H - 1);
                std::memcpy(reinterpret_cast<QRgb*>(s_.Tmp.scanLine(row)) + x,
                            s_.Fill.constScanLine(src), static_cast<size_t>(std::max(0, blockWidth_ - 1)) * sizeof(QRgb));
            }
        }
        // Held peaks decay one row per Draw, even one just raised.
        fftPeaks[bi] = std::max(0, fftPeaks[bi] - 1);
    }
    update();
}

void tSpectrum::Clear() {
    if (!s_.Built()) {
        blockWidth_ = std::max(1, width() / nmbrOfBlocks_);
        s_.Build(width(), blockWidth_, height(), ShowGrid, true, Transparent);
    }
    s_.Tmp = s_.Bkg.copy();
    update();
}

void tSpectrum::paintEvent(QPaintEvent*) {
    if (!s_.Built()) return;
    QPainter p(this);
    p.drawImage(0, 0, s_.Tmp);
}

void tSpectrum::resizeEvent(QResizeEvent*) { s_.Invalidate(); }

} // namespace mirel
