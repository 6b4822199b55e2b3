// trasolit-docs: the pictures of the user's manual and the PDFs built from the Markdown, run by
// the build under the offscreen platform.
//
//   trasolit-docs pictures DIRECTORY SAMPLE_TREE CATALOGUE
//       renders the real windows on a copy of the sample tree into DIRECTORY: the four pages,
//       the page of each run, a help balloon, the about box, both reports, and the drawing of
//       touching and overlapping objects. The copy and the runs' output live in a temporary
//       directory removed at the end.
//   trasolit-docs pdf INPUT.md OUTPUT.pdf PICTURES TITLE
//       lays the Markdown out on A4 pages with page numbers, the pictures taken from PICTURES.
//
// Every picture is drawn at twice its size in widget pixels; the PDF step gives it half its
// pixel width (at most the text width), so it stays sharp when printed or zoomed.
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLineEdit>
#include <QListWidget>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/About.h"
#include "app/HelpBalloon.h"
#include "app/LayerFieldsMergeForm.h"
#include "app/MainForm.h"
#include "app/QtText.h"
#include "app/UserDialogs.h"
#include "gis/core/CodePage.h"
#include "gis/vector/GisLayerVector.h"
#include "merge/FieldWizard.h"

namespace {

namespace fs = std::filesystem;

constexpr qreal kPictureScale = 2.0;
// The window's size in the pictures: small enough that its text stays readable on an A4 page.
constexpr int kWindowWidth = 720;
constexpr int kWindowHeight = 760;
constexpr int kWindows1250 = 1250;

void Fail(const QString& what) {
    std::fprintf(stderr, "trasolit-docs: %s\n", what.toUtf8().constData());
}

// The window's dialogs answered without a person: messages go to stderr, the folder dialog
// returns `directory`, documents are not opened.
class UnattendedDialogs : public UserDialogs {
public:
    explicit UnattendedDialogs(QString directory) : directory_(std::move(directory)) {}

    void ShowMessage(QWidget*, const QString& text) override {
        Fail(QStringLiteral("the window says: ") + text);
        ++messages;
    }
    void ShowError(QWidget*, const QString& title, const QString& text) override {
        Fail(QStringLiteral("the window reports (") + title + QStringLiteral("): ") + text);
        ++messages;
    }
    QString ChooseDirectory(QWidget*, const QString&, const QString&) override {
        return directory_;
    }
    void OpenDocument(const QString&) override {}

    int messages = 0;

private:
    QString directory_;
};

void Settle() {
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
    }
}

bool Save(const QImage& image, const QString& directory, const char* name) {
    const QString path = directory + QLatin1Char('/') + QLatin1String(name);
    if (!image.save(path)) {
        Fail(QStringLiteral("cannot write ") + path);
        return false;
    }
    return true;
}

QImage Render(QWidget* widget) {
    QImage image(widget->size() * kPictureScale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kPictureScale);
    image.fill(Qt::white);
    widget->render(&image);
    return image;
}

// Where the pictures show the sample tree and the results: in a user's home directory, as the
// manual's examples have them, not in the temporary directory the tool works in.
const char* const kShownHome = "/home/jan";

QString AsAtHome(QString text, const QString& work) {
    return text.replace(work, QString::fromLatin1(kShownHome));
}

// The picture of `widget` with every text naming `work` (the source and output directories,
// the file list, the log) shown as in the home directory; the texts are put back after.
QImage RenderAtHome(QWidget* widget, const QString& work) {
    std::vector<std::function<void()>> restore;
    for (QLineEdit* edit : widget->findChildren<QLineEdit*>()) {
        if (const QString old = edit->text(); old.contains(work)) {
            const QSignalBlocker blocker(edit);
            edit->setText(AsAtHome(old, work));
            restore.push_back([edit, old] {
                const QSignalBlocker blocker(edit);
                edit->setText(old);
            });
        }
    }
    for (QListWidget* list : widget->findChildren<QListWidget*>()) {
        const QSignalBlocker blocker(list);
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            if (const QString old = item->text(); old.contains(work)) {
                item->setText(AsAtHome(old, work));
                restore.push_back([list, item, old] {
                    const QSignalBlocker blocker(list);
                    item->setText(old);
                });
            }
        }
    }
    for (QPlainTextEdit* log : widget->findChildren<QPlainTextEdit*>()) {
        if (const QString old = log->toPlainText(); old.contains(work)) {
            // The view stays where it was: at the end of the log.
            const int vertical = log->verticalScrollBar()->value();
            log->setPlainText(AsAtHome(old, work));
            log->verticalScrollBar()->setValue(vertical);
            restore.push_back([log, old, vertical] {
                log->setPlainText(old);
                log->verticalScrollBar()->setValue(vertical);
            });
        }
    }
    QImage image = Render(widget);
    for (const auto& undo : restore) {
        undo();
    }
    return image;
}

// The field-merge wizard as the sample tree's parcels ask it (the number field named NR_DZIALKI
// in the first sheets and NR_DZ in Żary, which also adds KW), the two numbers paired in the first
// slot.
QImage RenderWizard(QWidget& window, UserDialogs& dialogs) {
    gis::GisLayerVector output;
    gis::GisLayerVector source;
    for (const char* name : {"NR_DZIALKI", "OBREB", "POW_M2"})
        output.AddField(name, gis::gisFieldTypeString, 20, 0);
    for (const char* name : {"NR_DZ", "OBREB", "POW_M2", "KW"})
        source.AddField(name, gis::gisFieldTypeString, 20, 0);
    // The sheet of Żary, as the user's copy of the sample tree names it.
    source.SetPath(std::string(kShownHome) + "/Dane_testowe/Gmina Żary/2010/dzialki.shp");
    trasolit::FieldWizardQuestion question;
    question.layerName = "dzialki";
    question.output = &output;
    question.source = &source;
    question.outputOnlyFields = {output.FieldInfo(0)};
    question.sourceOnlyFields = {source.FieldInfo(0), source.FieldInfo(3)};
    TForm3 wizard(&window, question, dialogs);
    wizard.open();
    Settle();
    DestinationSlot* first = nullptr;
    for (DestinationSlot* slot : wizard.findChildren<DestinationSlot*>()) {
        if (slot->Number() == 0)
            first = slot;
    }
    for (FieldButton* button : wizard.findChildren<FieldButton*>()) {
        if (first != nullptr && (button->text() == "NR_DZIALKI" || button->text() == "NR_DZ"))
            wizard.DestinationButtonDragDrop(*first, *button);
    }
    Settle();
    QImage image = Render(&wizard);
    wizard.done(QDialog::Rejected);
    return image;
}

// A report page as the desktop's browser shows it, laid out by QTextDocument (its hidden detail
// rows come out shown). The file is Windows-1250, as the page declares.
QImage RenderReport(const fs::path& file, int width, const QString& work) {
    QFile input(FromPath(file));
    if (!input.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = input.readAll();
    const std::string html = gis::DecodeFromCodePage(
        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), kWindows1250);
    QTextDocument document;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    document.setDefaultFont(font);
    // The tables' border="1px;" is read by browsers as 1 and ignored by QTextDocument.
    document.setHtml(
        AsAtHome(QString::fromStdString(html), work)
            .replace(QStringLiteral("border=\"1px;\""), QStringLiteral("border=\"1\"")));
    document.setTextWidth(width);
    const QSizeF size = document.size();
    QImage image((QSizeF(width, size.height()) * kPictureScale).toSize(),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kPictureScale);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    document.drawContents(&painter);
    painter.setPen(QColor(0xb0, 0xb0, 0xb0));
    painter.drawRect(QRectF(0.5, 0.5, width - 1.0, size.height() - 1.0));
    return image;
}

// Four small panels: objects that touch, objects that overlap, one inside the other, and what
// joining makes of a touching pair.
QImage DrawRelations() {
    const int panel = 190, height = 170, margin = 10;
    const int width = 4 * panel;
    QImage image(QSize(width, height) * kPictureScale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kPictureScale);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor first(0x7f, 0xb3, 0xd5, 170), second(0xf2, 0xc1, 0x4e, 170),
        joined(0x9b, 0xc5, 0x8f, 200);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    painter.setFont(font);
    auto square = [&](const QRectF& r, const QColor& fill) {
        painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.5));
        painter.setBrush(fill);
        painter.drawRect(r);
    };
    auto caption = [&](int index, const QString& text) {
        painter.setPen(Qt::black);
        painter.drawText(QRectF(index * panel, height - 40, panel, 36),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    };
    const double top = margin + 10, side = 80;
    // 1. Touching: one shared edge, no common interior.
    square(QRectF(15, top, side, side), first);
    square(QRectF(15 + side, top, side, side), second);
    caption(0, QStringLiteral("stykanie:\nwspólna krawędź"));
    // 2. Overlapping: the interiors share a strip.
    square(QRectF(panel + 15, top, side, side), first);
    square(QRectF(panel + 15 + side - 20, top + 10, side, side), second);
    caption(1, QStringLiteral("nachodzenie:\nwspólny pas"));
    // 3. One inside the other.
    square(QRectF(2 * panel + 30, top, 120, side + 10), first);
    square(QRectF(2 * panel + 65, top + 25, 45, 40), second);
    caption(2, QStringLiteral("jeden w drugim:\nwnętrze w środku"));
    // 4. Joined: the touching pair as one object.
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.5));
    painter.setBrush(joined);
    painter.drawRect(QRectF(3 * panel + 15, top, 2 * side, side));
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1, Qt::DotLine));
    painter.drawLine(QPointF(3 * panel + 15 + side, top),
                     QPointF(3 * panel + 15 + side, top + side));
    caption(3, QStringLiteral("po sklejeniu:\njeden obiekt, MOX_SCAL = 2"));
    for (int i = 1; i < 4; ++i) {
        painter.setPen(QPen(QColor(0xd0, 0xd0, 0xd0), 1));
        painter.drawLine(QPointF(i * panel, 5), QPointF(i * panel, height - 5));
    }
    return image;
}

void ClickTab(TForm1& window, int page) {
    window.findChild<QTabWidget*>(QStringLiteral("MainPageControl"))
        ->tabBar()
        ->setCurrentIndex(page);
    Settle();
}

void CopyTree(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
}

int MakePictures(const QString& directory, const fs::path& sampleTree, const fs::path& catalogue) {
    QDir().mkpath(directory);
    // A short working path, since the pictures show it.
    const QTemporaryDir temporary(QDir::temp().filePath(QStringLiteral("Trasolit-XXXXXX")));
    if (!temporary.isValid()) {
        Fail(QStringLiteral("no temporary directory"));
        return 1;
    }
    const fs::path work = ToPath(temporary.path());
    const QString shownWork = QDir::toNativeSeparators(temporary.path());
    const fs::path program = work / "program";
    const fs::path source = work / "Dane_testowe";
    try {
        fs::remove_all(work);
        CopyTree(sampleTree, source);
        CopyTree(catalogue, program / "polska_uklady");
    } catch (const fs::filesystem_error& error) {
        Fail(QString::fromLocal8Bit(error.what()));
        return 1;
    }
    {
        // The walk-through of the manual: joining with both checks, the parcels' differing
        // number field paired by a rule; the reports to be opened, as at a first start (the
        // tool's dialogs open nothing).
        QFile options(FromPath(program / "options.ini"));
        if (!options.open(QIODevice::WriteOnly)) {
            Fail(QStringLiteral("cannot write ") + options.fileName());
            return 1;
        }
        options.write("[Options]\nMainDirectory=" + FromPath(source).toUtf8() +
                      "\nJoinSimilar=1\nCheckTouching=1\nCheckIntersection=1\n"
                      "ApplyRules=1\n"
                      "Rules=[NR_DZIALKI]=[NR_DZ]\n");
    }

    auto dialogs = std::make_unique<UnattendedDialogs>(FromPath(work / "wyniki"));
    UnattendedDialogs* answers = dialogs.get();
    MainFormSetup setup;
    setup.ProgramDirectory = program;
    setup.UserConfigDirectory = work / "config";
    setup.Dialogs = std::move(dialogs);
    TForm1 window(std::move(setup));
    window.move(0, 0);
    window.resize(kWindowWidth, kWindowHeight);
    window.show();
    Settle();

    bool ok = Save(RenderAtHome(&window, shownWork), directory, "strona0.png");
    ClickTab(window, 1);
    ok = Save(RenderAtHome(&window, shownWork), directory, "strona1.png") && ok;
    ClickTab(window, 2);
    ok = Save(RenderAtHome(&window, shownWork), directory, "strona2.png") && ok;

    auto* info = window.findChild<QPushButton*>(QStringLiteral("outputInfoDir"));
    info->click();
    Settle();
    if (const QList<HelpBalloon*> balloons = info->findChildren<HelpBalloon*>();
        !balloons.isEmpty()) {
        balloons.back()->ShowAtButton();
        Settle();
        ok = Save(Render(balloons.back()), directory, "dymek.png") && ok;
        balloons.back()->hide();
    } else {
        Fail(QStringLiteral("no help balloon"));
        ok = false;
    }

    fs::create_directories(work / "wyniki");
    window.findChild<QPushButton*>(QStringLiteral("chooseOutDirectory"))->click();
    window.findChild<QPushButton*>(QStringLiteral("CheckPrjsButton"))->click();
    window.WaitForWorker();
    Settle();
    ok = Save(RenderAtHome(&window, shownWork), directory, "strona3-uklady.png") && ok;
    ok = Save(RenderReport(window.RunDirectory() / "raport_prjs.html", 760, shownWork), directory,
              "raport-uklady.png") &&
         ok;

    window.findChild<QPushButton*>(QStringLiteral("mergeLayersButton"))->click();
    window.WaitForWorker();
    Settle();
    ok = Save(RenderAtHome(&window, shownWork), directory, "strona3-sklejanie.png") && ok;
    ok = Save(RenderReport(window.RunDirectory() / "raport.html", 900, shownWork), directory,
              "raport-sklejanie.png") &&
         ok;

    window.findChild<QAction*>(QStringLiteral("Oprogramie1"))->trigger();
    Settle();
    if (const QList<TForm2*> boxes = window.findChildren<TForm2*>(); !boxes.isEmpty()) {
        ok = Save(Render(boxes.back()), directory, "o-programie.png") && ok;
    } else {
        Fail(QStringLiteral("no about box"));
        ok = false;
    }
    ok = Save(DrawRelations(), directory, "stykanie.png") && ok;
    ok = Save(RenderWizard(window, *answers), directory, "kreator.png") && ok;
    return ok && answers->messages == 0 ? 0 : 1;
}

// The pictures of `document` from `pictures`, each given half its pixel width (at most
// `textWidth`) and the height that keeps its proportions. False when one is missing.
bool PlacePictures(QTextDocument& document, const QString& pictures, qreal textWidth) {
    bool ok = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) {
                continue;
            }
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            const QImage picture(QDir(pictures).filePath(format.name()));
            if (picture.isNull()) {
                Fail(QStringLiteral("no picture ") + QDir(pictures).filePath(format.name()));
                ok = false;
                continue;
            }
            document.addResource(QTextDocument::ImageResource, QUrl(format.name()), picture);
            const qreal width = std::min(picture.width() / kPictureScale, textWidth);
            format.setWidth(width);
            format.setHeight(width * picture.height() / picture.width());
            QTextCursor cursor(&document);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    return ok;
}

// Millimetres in the 96 dpi pixels the document is laid out in.
constexpr qreal Mm(qreal millimetres) {
    return millimetres / 25.4 * 96.0;
}

constexpr qreal kPageWidth = Mm(210), kPageHeight = Mm(297);
constexpr qreal kSideMargin = Mm(20), kTopMargin = Mm(18), kBottomMargin = Mm(22);

bool IsPictureBlock(const QTextBlock& block) {
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isImageFormat()) {
            return true;
        }
    }
    return false;
}

bool InTable(const QTextBlock& block) {
    return QTextCursor(block).currentTable() != nullptr;
}

// A copy of `document` laid out afresh on its pages. (A document whose formats changed after
// its layout was made is laid out again only in part; a copy's layout is complete.)
std::unique_ptr<QTextDocument> LaidOut(const QTextDocument& document) {
    std::unique_ptr<QTextDocument> copy(document.clone());
    copy->setPageSize(document.pageSize());
    copy->documentLayout()->documentSize();
    return copy;
}

// The number of the first block of a heading or picture group that the end of a page cuts, or
// -1. A heading goes with the next block (and that block's caption when it is a picture), a
// picture with its caption.
int FirstCutGroup(const QTextDocument& document) {
    const QAbstractTextDocumentLayout* layout = document.documentLayout();
    const qreal pageHeight = document.pageSize().height();
    auto page = [&](qreal y) { return static_cast<int>(y / pageHeight); };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (InTable(block)) {
            continue;
        }
        const bool heading = block.blockFormat().headingLevel() > 0;
        if (!heading && !IsPictureBlock(block)) {
            continue;
        }
        QTextBlock last = block.next();
        if (heading && last.isValid() && IsPictureBlock(last)) {
            last = last.next();
        }
        if (!last.isValid() || InTable(last)) {
            continue;
        }
        const QRectF first = layout->blockBoundingRect(block);
        const QRectF end = layout->blockBoundingRect(last);
        // (A group cut at the top of a page already is taller than a page: it stays.)
        const qreal fromPageTop = first.top() - page(first.top()) * pageHeight;
        const qreal pageTextEnd = (page(first.top()) + 1) * pageHeight - kBottomMargin;
        if (fromPageTop > kTopMargin + 40 && end.bottom() > pageTextEnd &&
            block.blockFormat().pageBreakPolicy() == QTextFormat::PageBreak_Auto) {
            return block.blockNumber();
        }
    }
    return -1;
}

// The widest line of `blocks` as `document` lays them out.
qreal WidestLine(const QTextDocument& document, const std::vector<int>& blocks) {
    const std::unique_ptr<QTextDocument> laidOut = LaidOut(document);
    qreal widest = 0;
    for (const int number : blocks) {
        const QTextLayout* layout = laidOut->findBlockByNumber(number).layout();
        for (int i = 0; layout != nullptr && i < layout->lineCount(); ++i) {
            widest = std::max(widest, layout->lineAt(i).naturalTextWidth());
        }
    }
    return widest;
}

// Code lines keep their line breaks and never wrap, so a long one would run past the margin:
// such a block is set smaller, step by step, until its longest line fits as laid out (not
// below 6 pt); one that still does not fit then wraps.
void FitCodeBlocks(QTextDocument& document, qreal textWidth) {
    constexpr qreal kSmallestPoints = 6;
    constexpr qreal kStep = 0.25;
    const auto isCode = [](const QTextBlock& block) {
        return block.isValid() && block.blockFormat().nonBreakableLines() && !InTable(block);
    };
    std::vector<std::vector<int>> codeBlocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!isCode(block)) {
            continue;
        }
        // One code block: its lines, whether the importer made them blocks or line breaks.
        codeBlocks.emplace_back();
        for (; isCode(block.next()); block = block.next()) {
            codeBlocks.back().push_back(block.blockNumber());
        }
        codeBlocks.back().push_back(block.blockNumber());
    }
    for (const std::vector<int>& lines : codeBlocks) {
        const QTextBlock first = document.findBlockByNumber(lines.front());
        const QTextBlockFormat format = first.blockFormat();
        const qreal available = textWidth - format.leftMargin() - format.rightMargin() - 4;
        qreal points = first.charFormat().font().pointSizeF();
        const auto setAll = [&](const auto& change) {
            for (const int number : lines) {
                QTextCursor cursor(document.findBlockByNumber(number));
                cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                change(cursor);
            }
        };
        while (points > kSmallestPoints && WidestLine(document, lines) > available) {
            points = std::max(kSmallestPoints, points - kStep);
            QTextCharFormat smaller;
            smaller.setFontPointSize(points);
            setAll([&](QTextCursor& cursor) { cursor.mergeCharFormat(smaller); });
        }
        if (WidestLine(document, lines) > available) {
            QTextBlockFormat wrapping;
            wrapping.setNonBreakableLines(false);
            setAll([&](QTextCursor& cursor) { cursor.mergeBlockFormat(wrapping); });
        }
    }
}

// Moves each cut group to the next page, the first one first, until none is cut.
void KeepGroupsTogether(QTextDocument& document) {
    for (int pass = 0; pass < 500; ++pass) {
        const int cut = FirstCutGroup(*LaidOut(document));
        if (cut < 0) {
            return;
        }
        QTextBlockFormat format;
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(document.findBlockByNumber(cut)).mergeBlockFormat(format);
    }
}

int MakePdf(const QString& markdown, const QString& pdf, const QString& pictures,
            const QString& title) {
    QFile input(markdown);
    if (!input.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("cannot read ") + markdown);
        return 1;
    }
    QTextDocument document;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    document.setDefaultFont(font);
    document.setMarkdown(QString::fromUtf8(input.readAll()));
    if (!PlacePictures(document, pictures, kPageWidth - 2 * kSideMargin)) {
        return 1;
    }
    // Room above each heading, so that the sections stand apart.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (const int level = block.blockFormat().headingLevel(); level > 0) {
            QTextBlockFormat format;
            format.setTopMargin(level <= 2 ? 16 : 10);
            format.setBottomMargin(6);
            QTextCursor(block).mergeBlockFormat(format);
        }
    }
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setLeftMargin(kSideMargin);
    frame.setRightMargin(kSideMargin);
    frame.setTopMargin(kTopMargin);
    frame.setBottomMargin(kBottomMargin);
    document.rootFrame()->setFrameFormat(frame);
    document.setPageSize(QSizeF(kPageWidth, kPageHeight));
    FitCodeBlocks(document, kPageWidth - 2 * kSideMargin);
    KeepGroupsTogether(document);
    const std::unique_ptr<QTextDocument> pages = LaidOut(document);

    QPdfWriter writer(pdf);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("trasolit-docs"));
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&writer)) {
        Fail(QStringLiteral("cannot write ") + pdf);
        return 1;
    }
    const qreal scale = writer.resolution() / 96.0;
    // In the painter's 96 dpi pixels: 12 px is 9 pt.
    QFont numberFont = font;
    numberFont.setPixelSize(12);
    const int pageCount = pages->pageCount();
    for (int i = 0; i < pageCount; ++i) {
        if (i > 0) {
            writer.newPage();
        }
        painter.save();
        painter.scale(scale, scale);
        painter.save();
        painter.translate(0, -i * kPageHeight);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, i * kPageHeight, kPageWidth, kPageHeight);
        painter.setClipRect(context.clip);
        pages->documentLayout()->draw(&painter, context);
        painter.restore();
        painter.setFont(numberFont);
        painter.setPen(QColor(0x50, 0x50, 0x50));
        painter.drawText(QRectF(kSideMargin, kPageHeight - kBottomMargin + Mm(6),
                                kPageWidth - 2 * kSideMargin, Mm(8)),
                         Qt::AlignRight | Qt::AlignTop,
                         QStringLiteral("%1 / %2").arg(i + 1).arg(pageCount));
        painter.restore();
    }
    painter.end();
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Pictures: a screen larger than the window, so that it and its balloons are placed as on a
    // desktop (a file of this process's own: the build runs several of these at once), and
    // Polish regional settings for the dates and times the runs show.
    const bool pictures = argc == 5 && std::string_view(argv[1]) == "pictures";
    const QString screenConfig = QDir::temp().filePath(
        QStringLiteral("trasolit-docs-screen-%1.json").arg(QCoreApplication::applicationPid()));
    if (pictures) {
        QFile config(screenConfig);
        if (config.open(QIODevice::WriteOnly)) {
            config.write(R"({"screens": [{"name": "docs", "x": 0, "y": 0, "width": 1280,)"
                         R"( "height": 800, "logicalDpi": 96}]})");
        }
        qputenv("LC_ALL", "pl_PL.UTF-8");
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        qputenv("QT_QPA_PLATFORM",
                pictures ? ("offscreen:configfile=" + screenConfig).toLocal8Bit() : "offscreen");
    }
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromStdString(kProgramTitle));
    const QStringList arguments = QApplication::arguments();
    if (pictures) {
        const int status = MakePictures(arguments[2], ToPath(arguments[3]), ToPath(arguments[4]));
        QFile::remove(screenConfig);
        return status;
    }
    if (arguments.size() == 6 && arguments[1] == QLatin1String("pdf")) {
        return MakePdf(arguments[2], arguments[3], arguments[4], arguments[5]);
    }
    if (arguments.size() == 4 && arguments[1] == QLatin1String("icon")) {
        return DrawProgramIcon(arguments[3].toInt()).save(arguments[2], "PNG") ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: trasolit-docs pictures DIRECTORY SAMPLE_TREE CATALOGUE\n"
                 "       trasolit-docs pdf INPUT.md OUTPUT.pdf PICTURES TITLE\n"
                 "       trasolit-docs icon OUTPUT.png SIZE\n");
    return 2;
}
