// talvoro-render-icon SVG FOLDER SIZE...: renders the program's scalable icon as
// FOLDER/SIZExSIZE/apps/talvoro.png for every SIZE, for the icon theme's fixed-size folders
// (menus and docks that do not draw SVG icons pick these).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "Usage: talvoro-render-icon SVG FOLDER SIZE...\n");
        return 2;
    }
    // Runs during the build, where there may be no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "talvoro-render-icon: %s is not a readable SVG picture\n", argv[1]);
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    for (int argument = 3; argument < argc; ++argument) {
        char* end = nullptr;
        const long size = std::strtol(argv[argument], &end, 10);
        if (end == argv[argument] || *end != '\0' || size < 8 || size > 1024) {
            std::fprintf(stderr, "talvoro-render-icon: \"%s\" is no icon size\n", argv[argument]);
            return 2;
        }
        const QString sizeFolder =
            folder + QStringLiteral("/%1x%1/apps").arg(static_cast<int>(size));
        QImage image(static_cast<int>(size), static_cast<int>(size),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        if (!QDir().mkpath(sizeFolder) ||
            !image.save(sizeFolder + QStringLiteral("/talvoro.png"))) {
            std::fprintf(stderr, "talvoro-render-icon: cannot write %s/talvoro.png\n",
                         qPrintable(sizeFolder));
            return 1;
        }
    }
    return 0;
}
