#include "ui/ViewHelpers.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QString otpauth = QStringLiteral(
    "otpauth://totp/Kestrova:ada%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Kestrova&digits=6");

QSizeF logicalSize(const QImage &image)
{
    return QSizeF(image.size()) / image.devicePixelRatio();
}

// Dark and light pixels only: modules were not smoothed.
bool onlyBlackAndWhite(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (line[x] != 0 && line[x] != 255)
                return false;
    }
    return true;
}

}  // namespace

TEST(ViewHelpersTest, QrCodesHaveTheAskedSizeAndSharpModules)
{
    const std::optional<QImage> code = qrCodeImage(otpauth, 200);
    ASSERT_TRUE(code);
    EXPECT_EQ(logicalSize(*code), QSizeF(200, 200));
    EXPECT_EQ(code->width(), 200);
    EXPECT_TRUE(onlyBlackAndWhite(*code));

    // Asked smaller than the code itself: kept at one pixel per module, still
    // reported at the asked size.
    const std::optional<QImage> tiny = qrCodeImage(otpauth, 10);
    ASSERT_TRUE(tiny);
    EXPECT_GT(tiny->width(), 10);
    EXPECT_EQ(logicalSize(*tiny), QSizeF(10, 10));
    EXPECT_TRUE(onlyBlackAndWhite(*tiny));

    // Error correction M fits this text in a smaller symbol than H would.
    EXPECT_LT(tiny->width(), 45);

    EXPECT_FALSE(qrCodeImage(QString(), 200));
    EXPECT_FALSE(qrCodeImage(otpauth, 0));
    EXPECT_FALSE(qrCodeImage(QString(8000, QLatin1Char('x')), 200));
}

TEST(ViewHelpersTest, JpegDataEncodesAndFallsBackToNothingForNoImage)
{
    EXPECT_FALSE(jpegData(QImage(), 0.8));

    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    const std::optional<QByteArray> bytes = jpegData(image, 0.8);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->startsWith("\xFF\xD8"));
    QBuffer buffer(const_cast<QByteArray *>(&*bytes));
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(64, 48));

    // A lower factor gives smaller data for a busy picture.
    QImage busy(128, 128, QImage::Format_RGB32);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            busy.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x * y) % 256));
    EXPECT_LT(jpegData(busy, 0.2)->size(), jpegData(busy, 0.95)->size());
}
