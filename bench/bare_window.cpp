// The yardstick of scripts/bench-startup.sh: a bare Qt Widgets window with the same
// kinds of controls as the program's main window (a menu bar, labels, drop-down
// menus, a text area, buttons and a hidden scroll area of tiles), shown at the
// program's finished size of 590x460, and nothing else: no devices, no network,
// no files, no hotkeys.
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleFactory>
#include <QVBoxLayout>

namespace {

// Laid out four to a row, 12 tiles fill three rows: tile 5 lands at row 1, column 1, and tile 11
// at row 2, column 3.
constexpr int kTiles = 12;

// The label and menu are made without a parent; adding them to a grid that already sits in a
// widget's layout hands them to that widget, which deletes them.
QComboBox* add_menu_row(QGridLayout* grid, int row, const char* label, const QStringList& entries) {
    auto* name = new QLabel(label);
    auto* menu = new QComboBox;
    menu->addItems(entries);
    name->setBuddy(menu);
    grid->addWidget(name, row, 0, Qt::AlignLeft);
    grid->addWidget(menu, row, 1, Qt::AlignLeft);
    return menu;
}

// The label's stretch of 1 takes the spare height, so the button row stays at the bottom. The tile
// itself has no parent until the caller adds it to a layout.
QWidget* make_tile(int i) {
    auto* tile = new QFrame;
    tile->setFrameStyle(QFrame::Box | QFrame::Plain);
    auto* column = new QVBoxLayout(tile);
    column->addWidget(new QLabel(QString("Phrase %1").arg(i)), 1, Qt::AlignCenter);
    auto* buttons = new QHBoxLayout;
    // The stretch before the buttons pushes both to the tile's right edge.
    buttons->addStretch(1);
    buttons->addWidget(new QPushButton("x"));
    buttons->addWidget(new QPushButton("*"));
    column->addLayout(buttons);
    return tile;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A fixed style keeps the desktop's own theme from changing what is drawn. The application
    // takes ownership of it.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QMainWindow window;
    window.setWindowTitle("Bare Window");

    for (const char* title : {"Settings", "Playback", "Input", "Help"}) {
        QMenu* menu = window.menuBar()->addMenu(title);
        for (int i = 0; i < 3; ++i) menu->addAction(QString("%1 entry %2").arg(title).arg(i + 1));
    }

    auto* central = new QWidget;
    auto* root = new QVBoxLayout(central);
    auto* grid = new QGridLayout;
    // Nested before it is filled, so each widget added to the grid gets central as its parent at
    // once.
    root->addLayout(grid);
    const QStringList devices{"Cable", "Phones", "Spare", "default"};
    add_menu_row(grid, 0, "Voice", {"alloy", "echo", "fable", "onyx", "nova", "shimmer"});
    add_menu_row(grid, 1, "Input Device (optional):", {"Mic", "default"});
    add_menu_row(grid, 2, "Primary Playback Device:", devices);
    add_menu_row(grid, 3, "Secondary Playback Device (optional):", devices);
    grid->addWidget(new QLabel("Text to Read:"), 4, 0);
    auto* category = new QComboBox;
    category->addItems({"Greetings", "Replies", "Farewells"});
    grid->addWidget(category, 4, 1, Qt::AlignRight);
    auto* text = new QPlainTextEdit;
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    grid->addWidget(text, 5, 0, 1, 2);
    grid->addWidget(new QPushButton("Record Mic"), 6, 0);
    grid->addWidget(new QPushButton("Play Audio"), 6, 1);
    root->addWidget(new QPushButton("Presets"), 0, Qt::AlignLeft);

    auto* tiles_frame = new QWidget;
    auto* tiles = new QGridLayout(tiles_frame);
    for (int i = 0; i < kTiles; ++i) tiles->addWidget(make_tile(i), i / 4, i % 4);
    auto* area = new QScrollArea;
    // The scroll area takes ownership and sizes the frame from its layout, so the tiles go in
    // first.
    area->setWidget(tiles_frame);
    // Hidden explicitly, the area stays hidden when the window is shown and takes no room in the
    // column, yet its tiles have still been built.
    area->hide();
    root->addWidget(area);
    root->addWidget(new QLabel("Brought to you by a maker"));

    window.setCentralWidget(central);
    window.resize(590, 460);
    window.show();
    return app.exec();
}
