// A volume of an even slice count and its label map opened through File > Open, as a user opens the
// files `kalvenor-cli sample` writes: the views are fitted to the volume, so the axial plane lies
// between the two middle slices. The slice each view shows is read back from the screen (by the
// grey values of the volume) and every edit of the label-map tools has to land in that slice and
// show there. File > Save proposes each opened image's own file, in Qt's own file dialog, which
// asks before it is replaced; so it does for an image opened by a path relative to the working
// folder, as `kalvenor` opens the files named on its command line.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/app/SampleData.h"
#include "host/core/log/Log.h"
#include "host/core/settings/Settings.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/widgets/DataWidget.h"
#include "host/io/MetaImage.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::settle;

namespace {

/// Qt's own file dialogs, as the window shows them, for the object's lifetime: with the history Qt
/// keeps in a folder of the test's, and `saveFolder` as the folder the last save went to.
class QtFileDialogs {
public:
    explicit QtFileDialogs(QString const& saveFolder)
        : m_nativeDialogs(!QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs)),
          m_settingsInMemory(Settings::usesInMemoryBackend()) {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        Settings::setInMemoryBackend(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_history.path());
        Settings::setValue("kalvenor/saveFolder", saveFolder);
        m_scripted = GUI::Dialogs::setInstance(&m_qtDialogs);
    }
    ~QtFileDialogs() {
        GUI::Dialogs::setInstance(m_scripted);
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, !m_nativeDialogs);
        Settings::setInMemoryBackend(m_settingsInMemory);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }
    QtFileDialogs(QtFileDialogs const&) = delete;
    QtFileDialogs& operator=(QtFileDialogs const&) = delete;

    bool isValid() const { return m_history.isValid(); }

private:
    bool const m_nativeDialogs;
    bool const m_settingsInMemory;
    QTemporaryDir m_history;
    GUI::Dialogs m_qtDialogs;
    GUI::Dialogs* m_scripted = nullptr;
};

/// What the save dialog proposed, and what the question before replacing the file said.
struct SaveAnswers {
    bool saved = false;  ///< the action was taken and the dialogs went
    QString folder, name, question;
};

/// Takes `save`, the user's action that brings up the save dialog (false when it could not be
/// taken), and answers as the user does: Return in the dialog, then "Yes" in the question.
template <typename Save>
SaveAnswers answerSaveDialog(Save const& save) {
    SaveAnswers answers;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal);
            box && box->isVisible() && answers.question.isEmpty()) {
            answers.question = box->text();
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) QTest::mouseClick(yes, Qt::LeftButton);
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* edit = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        if (!edit || !dialog->isVisible() || !answers.folder.isEmpty()) return;
        answers.folder = dialog->directory().absolutePath();
        answers.name = edit->text();
        // From outside this call: the question the key brings up holds the events in a loop of its
        // own, which must find this timer free to answer it.
        QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
    });
    user.start();
    bool const taken = save();
    answers.saved = taken && Testing::deliverUntil([] { return !QApplication::activeModalWidget(); }) &&
                    !answers.folder.isEmpty();
    return answers;
}

class MainWindowOpenedVolumeTest : public Testing::SegPluginWindowTest {
protected:
    bool startsWithSample() const override { return false; }

    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (HasFatalFailure()) return;
        activate();
        if (HasFatalFailure()) return;
        ASSERT_EQ(SampleData::dimensions().z() % 2, 0) << "the fault shows with an even slice count";
        // The files `kalvenor-cli sample DIR` writes.
        ASSERT_TRUE(files.isValid());
        QDir const folder(files.path());
        for (auto const& set : {SampleData::volume(), SampleData::labels()}) {
            std::string const path =
                folder.filePath(QString::fromStdString(set->name() + ".mhd")).toStdString();
            ASSERT_TRUE(MetaImage::save(*set, path));
            dialogs.answerOpenFile(path);
            ASSERT_TRUE(chooseMenu({"File", "Open..."}));
        }
        ASSERT_EQ(window->dataModel().getAll().size(), 2u);
        ASSERT_EQ(labels().modality(), Data::LABEL);
        // Both selected in the data list: a click on the first, a Ctrl+click on the second.
        QListWidget* list = window->dataWidget()->list();
        ASSERT_EQ(list->count(), 2);
        for (int row = 0; row < 2; ++row)
            QTest::mouseClick(
                window->windowHandle(), Qt::LeftButton, row == 0 ? Qt::NoModifier : Qt::ControlModifier,
                list->viewport()->mapTo(window.get(), list->visualItemRect(list->item(row)).center()));
        settle();
        ASSERT_EQ(window->selectedData().size(), 2u);
    }

    InteractiveView& axial() const { return *window->display()->viewSlice(0); }

    QTemporaryDir files;

    std::vector<unsigned char> intensities() const {
        auto const& frame = dynamic_cast<TypedImage<unsigned char> const&>(*image().mem(-1));
        return std::vector<unsigned char>(frame.pointer(), frame.pointer() + SampleData::dimensions().prod());
    }

    static bool tinted(QRgb colour) {
        return std::max({qRed(colour), qGreen(colour), qBlue(colour)}) -
                   std::min({qRed(colour), qGreen(colour), qBlue(colour)}) >=
               8;
    }

    /// The slices of the volume whose grey values the untinted pixels of the axial view show within
    /// rounding, found by comparing them with every slice through the view's window and level (and
    /// the linear filtering within the plane). Slices alike in every pixel shown match together (the
    /// background's texture repeats every 13 slices); a blend of two slices, or black, matches none.
    std::set<int> slicesShown(QImage const& picture) const {
        Eigen::Vector3i const size = SampleData::dimensions();
        std::vector<unsigned char> const values = intensities();
        auto const* options = image().components().get<DisplayOptions2d>();
        if (!options) return {};
        double const low = options->level() - 0.5 * options->window(), window = options->window();
        PlaneToVoxels const plane = planeToVoxels(*axial().glView());
        std::vector<double> differences(std::size_t(size.z()), 0.0);
        std::size_t const sliceSize = std::size_t(size.x()) * std::size_t(size.y());
        int pixels = 0;
        // Every third pixel each way: voxels span several pixels.
        for (int row = 0; row < picture.height(); row += 3)
            for (int column = 0; column < picture.width(); column += 3) {
                QRgb const colour = picture.pixel(column, row);
                if (tinted(colour)) continue;
                Eigen::Vector3d const voxel = plane.origin + (column + 0.5) * plane.alongX +
                                              (picture.height() - 1 - row + 0.5) * plane.alongY;
                int const x0 = int(std::floor(voxel.x())), y0 = int(std::floor(voxel.y()));
                if (x0 < 0 || y0 < 0 || x0 + 1 >= size.x() || y0 + 1 >= size.y()) continue;
                double const fx = voxel.x() - x0, fy = voxel.y() - y0;
                ++pixels;
                unsigned char const* at = values.data() + std::size_t(index({x0, y0, 0}));
                for (int z = 0; z < size.z(); ++z, at += sliceSize) {
                    double const value = (1 - fy) * ((1 - fx) * at[0] + fx * at[1]) +
                                         fy * ((1 - fx) * at[size.x()] + fx * at[size.x() + 1]);
                    double const grey = std::clamp((value - low) / window, 0.0, 1.0) * 255.0;
                    differences[std::size_t(z)] += std::abs(grey - qRed(colour));
                }
            }
        EXPECT_GT(pixels, 1000);
        std::set<int> shown;
        // A grey level of 1.45 per intensity step; neighbouring slices differ by several on average.
        for (int z = 0; z < size.z() && pixels > 0; ++z)
            if (differences[std::size_t(z)] / pixels < 1.5) shown.insert(z);
        return shown;
    }

    /// The one slice the axial view shows on the screen; fails the test (and gives -1) when it shows
    /// none or several alike.
    int sliceShown(QImage const& picture) const {
        std::set<int> const shown = slicesShown(picture);
        EXPECT_EQ(shown.size(), 1u) << "the view shows no single slice of the volume as it is";
        return shown.size() == 1 ? *shown.begin() : -1;
    }

    /// Counts the pixels of the axial view, near the centre of a voxel of `slice`, whose tint
    /// differs from the voxel's label (tinted where labelled), and those that agree.
    std::pair<int, int> tintAgainstLabels(QImage const& picture, int slice) const {
        Eigen::Vector3i const size = SampleData::dimensions();
        std::vector<unsigned char> const values = labelValues();
        PlaneToVoxels const plane = planeToVoxels(*axial().glView());
        int wrong = 0, right = 0;
        for (int row = 0; row < picture.height(); ++row)
            for (int column = 0; column < picture.width(); ++column) {
                Eigen::Vector3d const voxel = plane.origin + (column + 0.5) * plane.alongX +
                                              (picture.height() - 1 - row + 0.5) * plane.alongY;
                Eigen::Vector2d const nearest = voxel.head<2>().array().round();
                // Pixels near a voxel's edge show the nearest voxel by rounding.
                if ((voxel.head<2>() - nearest).cwiseAbs().maxCoeff() > 0.25) continue;
                Eigen::Vector3i const at(int(nearest.x()), int(nearest.y()), slice);
                if ((at.array() < 0).any() || (at.array() >= size.array()).any()) continue;
                bool const labelled = values[std::size_t(index(at))] != 0;
                (tinted(picture.pixel(column, row)) == labelled ? right : wrong) += 1;
            }
        return {wrong, right};
    }

    void expectTintFollowsTheLabelsOf(QImage const& picture, int slice) const {
        auto const [wrong, right] = tintAgainstLabels(picture, slice);
        EXPECT_GT(right, 1000);
        EXPECT_EQ(wrong, 0) << "pixels of the axial view tinted otherwise than slice " << slice
                            << " is labelled";
    }
};

/// The window as `kalvenor FILE...` starts it: empty, its files opened as named on the command line.
class MainWindowStartedOnRelativePathsTest : public Testing::SegPluginWindowTest {
protected:
    bool startsWithSample() const override { return false; }

    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (HasFatalFailure()) return;
        activate();
    }
};

}  // namespace

TEST_F(MainWindowOpenedVolumeTest, BrushAndEraserStrokesLandInTheSliceTheAxialViewShowsAndShowThere) {
    struct Stroke {
        char const* name;
        Qt::MouseButton button;
        Eigen::Vector3d from, to;  // voxels; their depth plays no part, the stroke goes on the plane
        int atLeast;               // voxels changed
    };
    // The seeds' ring of label 2 lies in slice 16 alone (radius 12 to 13 voxels around the first
    // blob at x 20, y 22): erased in another slice, the stroke changes nothing.
    Stroke const strokes[] = {
        {"brush", Qt::LeftButton, {36, 40, 0}, {52, 44, 0}, 100},
        {"eraser across the ring of seeds", Qt::RightButton, {28, 22, 0}, {38, 22, 0}, 4},
    };
    Eigen::Vector3i const size = SampleData::dimensions();
    std::size_t const sliceSize = std::size_t(size.x()) * std::size_t(size.y());
    for (Stroke const& stroke : strokes) {
        SCOPED_TRACE(stroke.name);
        ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
        std::vector<unsigned char> const before = labelValues();
        userDrag(axial(), stroke.button, stroke.from, stroke.to);
        std::vector<unsigned char> const after = labelValues();
        // Switched off, the brush takes its outline of the next footprint out of the view.
        ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
        EXPECT_EQ(window->activeTool(), nullptr);

        std::set<int> changedSlices;
        int changed = 0;
        for (std::size_t at = 0; at < after.size(); ++at)
            if (after[at] != before[at]) {
                ++changed;
                changedSlices.insert(int(at / sliceSize));
            }
        EXPECT_GE(changed, stroke.atLeast);
        QImage const picture = shownPixels(axial());
        int const shown = sliceShown(picture);
        EXPECT_EQ(changedSlices, std::set<int>({shown}))
            << "the stroke went into another slice than the one shown";
        EXPECT_EQ(currentSlice(), shown);
        expectTintFollowsTheLabelsOf(picture, shown);
    }
}

TEST_F(MainWindowOpenedVolumeTest, AThresholdAppliedShowsInTheSliceTheAxialViewShows) {
    ASSERT_TRUE(chooseMenu({"Tools", "Threshold"}));
    auto* low = window->findChild<QDoubleSpinBox*>("thresholdLow");
    auto* high = window->findChild<QDoubleSpinBox*>("thresholdHigh");
    auto* label = window->findChild<QSpinBox*>("thresholdLabel");
    auto* apply = window->findChild<QPushButton*>("thresholdApply");
    ASSERT_TRUE(low && high && label && apply);
    // The darker half of the background's texture: a pattern that differs from slice to slice.
    high->setValue(28.0);
    low->setValue(20.0);
    label->setValue(3);
    std::vector<unsigned char> const before = labelValues();
    click(*apply);
    ASSERT_TRUE(chooseMenu({"Tools", "Threshold"}));
    EXPECT_EQ(window->activeTool(), nullptr);
    ASSERT_NE(labelValues(), before) << "the threshold labelled nothing";
    QImage const picture = shownPixels(axial());
    int const shown = sliceShown(picture);
    EXPECT_EQ(currentSlice(), shown);
    expectTintFollowsTheLabelsOf(picture, shown);
}

TEST_F(MainWindowOpenedVolumeTest, ALassoCutShowsInTheSliceTheAxialViewShows) {
    // The lasso cuts the labels inside a square through the volume: part of the seeds' ring and
    // the seeds of the first blob; the view shows the cut.
    ASSERT_TRUE(chooseMenu({"Tools", "Lasso"}));
    std::vector<unsigned char> const before = labelValues();
    QWindow* handle = window->windowHandle();
    std::vector<Eigen::Vector3d> const outline = {
        {10, 12, 0}, {40, 12, 0}, {40, 44, 0}, {10, 44, 0}, {10, 13, 0}};
    QTest::mouseMove(handle, windowPositionOf(axial(), outline.front()));
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, windowPositionOf(axial(), outline.front()));
    for (std::size_t i = 1; i < outline.size(); ++i)
        for (int step = 1; step <= 6; ++step)
            QTest::mouseMove(
                handle,
                windowPositionOf(axial(), outline[i - 1] + (outline[i] - outline[i - 1]) * step / 6.0));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, windowPositionOf(axial(), outline.back()));
    settle();
    ASSERT_NE(labelValues(), before) << "the lasso cut nothing";
    ASSERT_TRUE(chooseMenu({"Tools", "Lasso"}));
    QImage const picture = shownPixels(axial());
    int const shown = sliceShown(picture);
    EXPECT_EQ(currentSlice(), shown);
    expectTintFollowsTheLabelsOf(picture, shown);
}

TEST_F(MainWindowOpenedVolumeTest, ScrollingStopsAtTheFirstAndTheLastSlice) {
    int const last = SampleData::dimensions().z() - 1;
    std::set<int> ends;
    for (int direction : {1, -1, 1}) {
        // Far beyond the volume at once, then notch by notch beyond its end.
        turnWheel(direction * 2 * last);
        for (int i = 0; i < 3; ++i) turnWheel(direction);
        settle();
        // The end slices look like slices inside the volume; the one shown must be among them.
        std::set<int> const shown = slicesShown(shownPixels(axial()));
        EXPECT_TRUE(shown.count(0) || shown.count(last)) << "the view shows no end slice of the volume";
        EXPECT_EQ(shown.count(currentSlice()), 1u) << currentSlice();
        ends.insert(currentSlice());
    }
    EXPECT_EQ(ends, std::set<int>({0, last}));
}

TEST_F(MainWindowOpenedVolumeTest, FileSaveProposesTheImagesOwnFileAndAsksBeforeReplacingIt) {
    // The folder the last save went to lies elsewhere.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    QtFileDialogs const qtDialogs(elsewhere.path());
    ASSERT_TRUE(qtDialogs.isValid());

    // The label map gets a stroke of the Brush: its file is behind it.
    ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
    std::vector<unsigned char> const opened = labelValues();
    userDrag(axial(), Qt::LeftButton, {36, 40, 0}, {52, 44, 0});
    ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
    std::vector<unsigned char> const painted = labelValues();
    ASSERT_NE(painted, opened) << "the stroke painted nothing";

    for (SharedImageSet* set : {&labels(), &image()}) {
        SCOPED_TRACE(set->name());
        window->selectData(DataList({set}));
        settle();
        QString const own = QDir(files.path()).filePath(QString::fromStdString(set->name() + ".mhd"));
        Log::ScopedCapture const log;
        SaveAnswers const answers = answerSaveDialog([this] { return chooseMenu({"File", "Save..."}); });
        ASSERT_TRUE(answers.saved);

        EXPECT_EQ(answers.folder.toStdString(), QDir(files.path()).absolutePath().toStdString())
            << "the dialog opened in another folder";
        EXPECT_EQ(answers.name.toStdString(), set->name() + ".mhd");
        EXPECT_TRUE(answers.question.contains("already exists")) << answers.question.toStdString();
        EXPECT_EQ(log.count("Saved \"" + set->name() + "\" to " + own.toStdString()), 1);
    }

    // The user's own file holds the stroke, and nothing is left to ask about on quitting.
    std::unique_ptr<SharedImageSet> const saved = MetaImage::load(
        QDir(files.path()).filePath(QString::fromStdString(labels().name() + ".mhd")).toStdString());
    ASSERT_NE(saved, nullptr);
    auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(saved->mem(-1));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(std::equal(painted.begin(), painted.end(), frame->pointer()));
    EXPECT_TRUE(window->changedLabelMaps().empty());
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "a copy went to the folder of the last save";
}

TEST_F(MainWindowStartedOnRelativePathsTest, FileSaveProposesTheOwnFileOfAnImageOpenedByARelativePath) {
    // `kalvenor sub/b.mhd sub/m.mhd` started in a working folder that holds another m.mhd; the last
    // save went to a folder elsewhere.
    QTemporaryDir working, elsewhere;
    ASSERT_TRUE(working.isValid() && elsewhere.isValid());
    QDir const folder(working.path());
    ASSERT_TRUE(folder.mkdir("sub"));
    QString const ownVolume = folder.filePath("sub/b.mhd"), ownLabels = folder.filePath("sub/m.mhd");
    std::unique_ptr<SharedImageSet> const other = SampleData::labels();
    auto& otherFrame = dynamic_cast<TypedImage<unsigned char>&>(*other->mem(-1));
    std::fill(otherFrame.pointer(), otherFrame.pointer() + SampleData::dimensions().prod(), 7);
    ASSERT_TRUE(MetaImage::save(*SampleData::volume(), ownVolume.toStdString()));
    ASSERT_TRUE(MetaImage::save(*SampleData::labels(), ownLabels.toStdString()));
    ASSERT_TRUE(MetaImage::save(*other, folder.filePath("m.mhd").toStdString()));
    QtFileDialogs const qtDialogs(elsewhere.path());
    ASSERT_TRUE(qtDialogs.isValid());
    QString const startFolder = QDir::currentPath();
    std::shared_ptr<void> const restoreFolder(nullptr, [&](void*) { QDir::setCurrent(startFolder); });
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    for (char const* file : {"sub/b.mhd", "sub/m.mhd"}) ASSERT_TRUE(window->openImage(file)) << file;
    ASSERT_EQ(labels().modality(), Data::LABEL);

    // A stroke of the Brush on both selected, then the map alone selected and Ctrl+S.
    window->selectData(DataList({&image(), &labels()}));
    settle();
    ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
    std::vector<unsigned char> const opened = labelValues();
    InteractiveView& axial = *window->display()->viewSlice(0);
    double const slice = planeToVoxels(*axial.glView()).origin.z();
    userDrag(axial, Qt::LeftButton, {36, 40, slice}, {52, 44, slice});
    ASSERT_TRUE(chooseMenu({"Tools", "Brush"}));
    std::vector<unsigned char> const painted = labelValues();
    ASSERT_NE(painted, opened) << "the stroke painted nothing";
    window->selectData(DataList({&labels()}));
    settle();
    Log::ScopedCapture const log;
    SaveAnswers const answers = answerSaveDialog([this] {
        pressKey(Qt::Key_S, Qt::ControlModifier);
        return true;
    });
    ASSERT_TRUE(answers.saved) << "Ctrl+S brought up no save dialog";

    EXPECT_EQ(answers.folder.toStdString(), QDir(folder.filePath("sub")).absolutePath().toStdString())
        << "the dialog opened in another folder";
    EXPECT_EQ(answers.name.toStdString(), "m.mhd");
    EXPECT_TRUE(answers.question.contains("already exists")) << answers.question.toStdString();
    EXPECT_EQ(log.count("Saved \"m\" to " + ownLabels.toStdString()), 1);
    // Yes wrote the user's own file, and the other file of that name is as it was.
    std::unique_ptr<SharedImageSet> const saved = MetaImage::load(ownLabels.toStdString());
    std::unique_ptr<SharedImageSet> const untouched = MetaImage::load(folder.filePath("m.mhd").toStdString());
    ASSERT_TRUE(saved && untouched);
    auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(saved->mem(-1));
    auto const* otherSaved = dynamic_cast<TypedImage<unsigned char> const*>(untouched->mem(-1));
    ASSERT_TRUE(frame && otherSaved);
    EXPECT_TRUE(std::equal(painted.begin(), painted.end(), frame->pointer()))
        << "the own file lacks the stroke";
    EXPECT_TRUE(std::equal(otherFrame.pointer(), otherFrame.pointer() + SampleData::dimensions().prod(),
                           otherSaved->pointer()))
        << "the other m.mhd of the working folder was replaced";
    EXPECT_TRUE(window->changedLabelMaps().empty());
    // Whatever the working folder is later, the window's files are the ones it opened.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    EXPECT_EQ(window->fileOf(&labels()), ownLabels.toStdString());
    EXPECT_EQ(window->fileOf(&image()), ownVolume.toStdString());
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "a copy went to the folder of the last save";
}
