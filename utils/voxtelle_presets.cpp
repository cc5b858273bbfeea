// Preset phrases: the store's operations and the collapsible preset browser
// below the main frame (tab strip, tile area, debounced rebuilds, wheel rules),
// with the Recent tab's tiles of the spoken history.
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <iostream>
#include <utility>

#include "common/dialogs.h"
#include "storage/presets.h"
#include "ui/clickable_label.h"
#include "ui/event_hook.h"
#include "voxtelle.h"

using nlohmann::ordered_json;
using vox::dialogs;

namespace {

// The flat buttons of the tiles and arrows, and the tile label that has the keyboard focus.
const char* kFlatStyle =
    "QPushButton[buttonStyle=\"Flat.TButton\"] { border: 0px; padding: 0px; background: transparent;"
    " font-family: Arial; font-size: 12pt; text-align: center; }"
    "QPushButton[buttonStyle=\"Flat.TButton\"]:hover { background: palette(midlight); }"
    "QPushButton[buttonStyle=\"Flat.TButton\"]:pressed { background: palette(mid); }"
    "QPushButton[buttonStyle=\"Flat.TButton\"]:focus { border: 1px dotted palette(text); }"
    "QPushButton#favourite_button[favourite=\"true\"] { color: #c62828; }"
    "QLabel#preset_label:focus { background: palette(highlight); color: palette(highlighted-text); }";

const char* kCollapsed = "\u25B6 Presets";
const char* kExpanded = "\u25BC Presets";
const char* kFavourite = "\u2764\uFE0F";
const char* kNotFavourite = "\u2661";
const char* kDelete = "\U0001F5D1\uFE0F";

// The tab of the spoken history, after "Favourites", and where its heart saves a
// text while the save row names no category.
const char* kRecentTab = "Recent";
const char* kSavedCategory = "Saved";

// The width of `chars` characters of the widget's font.
int char_width(const QWidget* w, int chars) { return w->fontMetrics().horizontalAdvance('0') * chars; }

// A tile's label: 20 characters of its font wide by preference; narrower when
// four tiles must share a narrow row, its text then cut off at both edges.
class TileLabel : public vox::ClickableLabel {
public:
    using ClickableLabel::ClickableLabel;
    QSize sizeHint() const override { return {char_width(this, 20), QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
};

// `w` alone in a row, with `side` pixels free to its left and right.
QHBoxLayout* with_side_margins(QWidget* w, int side) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(side, 0, side, 0);
    row->addWidget(w);
    return row;
}

// "590x750" as a size.
QSize geometry_size(const std::string& geometry) {
    size_t x = geometry.find('x');
    return {std::stoi(geometry.substr(0, x)), std::stoi(geometry.substr(x + 1))};
}

// Takes every widget out of `parent` at once; the objects go when control returns
// to the event loop, since one of them may be the button whose click got us here.
// Returns where the keyboard focus was: the index of the child that held it and
// the name of the widget within, or -1. The focus is taken away quietly, so that
// it does not wander to the next widget and scroll the tile area to it.
std::pair<int, QString> destroy_children(QWidget* parent) {
    std::pair<int, QString> focus{-1, {}};
    QWidget* focused = QApplication::focusWidget();
    const auto children = parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = 0; i < children.size(); ++i) {
        QWidget* w = children[i];
        if (focused && (w == focused || w->isAncestorOf(focused))) {
            focus = {i, focused->objectName()};
            focused->clearFocus();
        }
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    return focus;
}

// Units to scroll for one wheel event: button 4 back, button 5 forward, else
// the delta in steps of 120, backwards, truncated toward zero.
int wheel_units(int button, int delta) {
    if (button == 4) return -1;
    if (button == 5) return 1;
    return -delta / 120;
}

}  // namespace

// --- store -----------------------------------------------------------------

ordered_json Voxtelle::load_presets() {
    std::string example = resource_path(vox::kExamplePresets);
    vox::PresetsLoad loaded = vox::load_presets_document(vox::kPresetsDocument, example);
    if (!loaded.error.empty()) dialogs().error("Error", loaded.error);
    return std::move(loaded.presets);
}

void Voxtelle::save_presets() { vox::write_presets_document(vox::kPresetsDocument, presets); }

void Voxtelle::add_preset(const std::string& category, const std::string& text, bool is_favourite) {
    vox::add_phrase(presets, category, text, is_favourite);
    save_presets();
    refresh_presets_display();
}

void Voxtelle::delete_preset(ordered_json& category, const std::string& text) {
    vox::remove_phrases(category, text);
    ++presets_generation_;
    save_presets();
    refresh_presets_display();
}

void Voxtelle::toggle_favourite(ordered_json& phrase) {
    vox::flip_favourite(phrase);
    save_presets();
    refresh_presets_display();
}

void Voxtelle::save_current_text_as_preset() {
    std::string text = text_area_text();
    std::string category = category_var.get();
    if (text.empty() || category == "Select Category") {
        dialogs().info("Error", "Please enter text and select a category before saving.");
        return;
    }
    add_preset(category, text, false);
    dialogs().info("Save Successful", "The text has been successfully saved to the category: '" + category + "'.");
}

// --- browser ---------------------------------------------------------------

void Voxtelle::create_presets_section() {
    auto* root = qobject_cast<QGridLayout*>(centralWidget()->layout());
    presets_frame = new QFrame;
    presets_frame->setObjectName("presets_frame");
    presets_button = new QPushButton(kCollapsed);
    presets_button->setObjectName("presets_button");
    presets_button->setAccessibleName("Presets");
    connect_command(presets_button, &QPushButton::clicked, "toggle_presets", [this] { toggle_presets(); });
    root->addWidget(presets_button, 8, 0, 1, 2, Qt::AlignLeft);
    root->addWidget(presets_frame, 9, 0, 1, 2);
    auto* section = new QVBoxLayout(presets_frame);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(0);
    section->addWidget(build_tab_strip());
    section->addWidget(build_tile_area());

    populate_tabs();
    // Built shown, then hidden: the window ends at its size without the section.
    // Its tiles wait for its first opening.
    toggle_presets();
    toggle_presets();
    enable_mouse_wheel_scrolling();
}

QWidget* Voxtelle::build_tab_strip() {
    tab_frame = new QWidget;
    tab_frame->setObjectName("tab_frame");
    auto* strip = new QHBoxLayout(tab_frame);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    left_arrow = make_tab_arrow("\u25C0", "left_arrow", "Scroll tabs left", &Voxtelle::scroll_left);
    strip->addLayout(with_side_margins(left_arrow, 1));
    tabs_canvas = new QWidget;
    tabs_canvas->setObjectName("tabs_canvas");
    tabs_canvas->setFixedHeight(30);
    tabs_frame_inner = new QWidget(tabs_canvas);
    tabs_frame_inner->setObjectName("tabs_frame_inner");
    auto* tabs = new QHBoxLayout(tabs_frame_inner);
    tabs->setContentsMargins(2, 0, 2, 0);  // 2 pixels free on either side of every tab
    tabs->setSpacing(4);
    tabs->setSizeConstraint(QLayout::SetFixedSize);
    strip->addWidget(tabs_canvas, 1);
    right_arrow = make_tab_arrow("\u25B6", "right_arrow", "Scroll tabs right", &Voxtelle::scroll_right);
    strip->addLayout(with_side_margins(right_arrow, 1));
    return tab_frame;
}

QPushButton* Voxtelle::make_tab_arrow(const char* glyph, const char* name, const char* accessible,
                                      void (Voxtelle::*command)()) {
    auto* b = new QPushButton(QString::fromUtf8(glyph));
    b->setObjectName(name);
    b->setAccessibleName(accessible);
    set_button_style(b, "Flat.TButton");
    b->setFixedWidth(char_width(b, 2) + 8);
    connect_command(b, &QPushButton::clicked, name, [this, command] { (this->*command)(); });
    return b;
}

QScrollArea* Voxtelle::build_tile_area() {
    // The tile area scrolls vertically only; its grid frame sits at the top left
    // at the size its tiles need, at least as wide as the area.
    presets_canvas = new QScrollArea;
    presets_canvas->setObjectName("presets_canvas");
    presets_canvas->setAccessibleName("Preset phrases");
    presets_canvas->setFixedHeight(250);
    presets_canvas->setFrameShape(QFrame::NoFrame);
    presets_canvas->setWidgetResizable(false);
    presets_canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    presets_canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    presets_scrollbar = presets_canvas->verticalScrollBar();
    presets_scrollbar->setObjectName("presets_scrollbar");
    presets_scrollable_frame = new QWidget;
    presets_scrollable_frame->setObjectName("presets_scrollable_frame");
    auto* tiles = new QGridLayout(presets_scrollable_frame);
    tiles->setContentsMargins(2, 2, 2, 2);
    tiles->setSpacing(4);
    presets_canvas->setWidget(presets_scrollable_frame);
    return presets_canvas;
}

void Voxtelle::toggle_presets() {
    if (presets_collapsed) {
        presets_frame->show();
        presets_button->setText(kExpanded);
        resize(geometry_size(default_geometry));
        if (!tiles_wanted_ && running_) {
            tiles_wanted_ = true;
            refresh_presets_display();
        }
    } else {
        presets_frame->hide();
        presets_button->setText(kCollapsed);
        // The window's least size no longer holds the section.
        centralWidget()->layout()->activate();
        layout()->activate();
        resize(590, 460);
    }
    presets_collapsed = !presets_collapsed;
}

void Voxtelle::scroll_tabs(int units) {
    // A unit is a tenth of the visible width; the view has no bounds.
    tabs_view_x_ += units * (tabs_canvas->width() / 10);
    tabs_frame_inner->move(-tabs_view_x_, 0);
}

void Voxtelle::scroll_tiles(int units) {
    presets_scrollbar->setValue(presets_scrollbar->value() + units * (presets_canvas->height() / 10));
}

void Voxtelle::scroll_left() { scroll_tabs(-5); }

void Voxtelle::scroll_right() { scroll_tabs(5); }

void Voxtelle::on_vertical_scroll(int button, int delta) { scroll_tiles(wheel_units(button, delta)); }

void Voxtelle::on_horizontal_scroll(int button, int delta) { scroll_tabs(wheel_units(button, delta)); }

void Voxtelle::enable_mouse_wheel_scrolling() {
    // While the pointer is over the tile area or the tab strip, every wheel event
    // of the application scrolls that one; elsewhere the section ignores the wheel.
    auto* hook = new vox::EventHook(this, [this](QObject* watched, QEvent* e) {
        switch (e->type()) {
            case QEvent::Enter:
                if (watched == presets_canvas) wheel_target_ = WheelTarget::Tiles;
                if (watched == tabs_canvas) wheel_target_ = WheelTarget::Tabs;
                return false;
            case QEvent::Leave:
                if (watched == presets_canvas || watched == tabs_canvas) wheel_target_ = WheelTarget::None;
                return false;
            case QEvent::Wheel: {
                if (wheel_target_ == WheelTarget::None) return false;
                QPoint d = static_cast<QWheelEvent*>(e)->angleDelta();
                int delta = d.y() != 0 ? d.y() : d.x();
                if (wheel_target_ == WheelTarget::Tiles)
                    on_vertical_scroll(0, delta);
                else
                    on_horizontal_scroll(0, delta);
                return true;
            }
            default: return false;
        }
    });
    presets_canvas->installEventFilter(hook);
    tabs_canvas->installEventFilter(hook);
    qApp->installEventFilter(hook);
    // The width of the tile area when last shown, for the tiles' first size.
    auto* sizes = new vox::EventHook(this, [this](QObject*, QEvent* e) {
        if (e->type() == QEvent::Resize && presets_canvas->isVisible()) {
            tile_area_width_ = presets_canvas->width();
            fit_tile_frame();
        }
        return false;
    });
    presets_canvas->viewport()->installEventFilter(sizes);  // resized after the area itself
}

void Voxtelle::populate_tabs() {
    bool had_focus = destroy_children(tabs_frame_inner).first >= 0;
    auto* row = tabs_frame_inner->layout();
    auto add_tab = [&](const std::string& name, const char* object_name, bool chosen, const char* what,
                       std::function<void()> command) {
        // "&&" shows an ampersand rather than marking a shortcut key.
        auto* tab = new QPushButton(QString::fromStdString(name).replace('&', "&&"), tabs_frame_inner);
        tab->setAccessibleName(QString::fromStdString(name));
        tab->setObjectName(object_name);
        tab->setCheckable(true);
        tab->setChecked(chosen);
        connect_command(tab, &QPushButton::clicked, what, std::move(command));
        row->addWidget(tab);
        tab->show();
        if (had_focus && chosen) tab->setFocus();
        return tab;
    };
    for (const std::string& name : vox::tab_names(presets)) {
        add_tab(name, "preset_tab", !recent_shown_ && name == current_category, "switch_category",
                [this, name] { switch_category(name); });
        // After the Favourites view (never a category's tab), the Recent tab: the window's
        // own, chosen by recent_shown_, so that a category named "Recent" keeps its own tab.
        if (name != "Favourites") continue;
        QPushButton* recent =
            add_tab(kRecentTab, "recent_tab", recent_shown_, "show_recent", [this] { show_recent(); });
        recent->setAccessibleDescription("The texts spoken last, newest first");
    }
    tabs_frame_inner->adjustSize();
    tabs_frame_inner->move(-tabs_view_x_, 0);
    tabs_frame_inner->show();
}

void Voxtelle::switch_category(const std::string& category) {
    current_category = category;
    recent_shown_ = false;
    populate_tabs();
    refresh_presets_display();
}

void Voxtelle::show_recent() {
    recent_shown_ = true;
    populate_tabs();
    refresh_presets_display();
}

void Voxtelle::refresh_presets_display() {
    auto focus = destroy_children(presets_scrollable_frame);
    if (focus.first >= 0) refocus_ = focus;
    if (!tiles_wanted_) return;
    if (!refresh_handle) {
        refresh_handle = new QTimer(this);
        refresh_handle->setSingleShot(true);
        connect_command(refresh_handle, &QTimer::timeout, "_populate_presets", [this] { _populate_presets(); });
    }
    refresh_handle->start(100);  // a pending build is cancelled and rescheduled
}

void Voxtelle::_populate_presets() {
    centralWidget()->layout()->activate();
    int preset_width = std::max(tile_area_width_ / 3, 150);
    std::cout << "preset width: " << preset_width << std::endl;
    std::vector<QWidget*> view;
    if (recent_shown_) {
        const std::vector<std::string> spoken = spoken_history();
        for (auto it = spoken.rbegin(); it != spoken.rend(); ++it) view.push_back(make_recent_tile(*it));
    } else {
        for (const vox::PhrasePlace& at : vox::view_phrases(presets, current_category)) {
            const ordered_json& phrase = presets[at.category]["phrases"][at.phrase];
            view.push_back(
                make_preset_tile(at.category, at.phrase, *vox::phrase_text(phrase), vox::is_favourite(phrase)));
        }
    }
    auto* grid = qobject_cast<QGridLayout*>(presets_scrollable_frame->layout());
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    for (size_t i = 0; i < view.size(); ++i) {
        QWidget* tile = view[i];
        int row = static_cast<int>(i / 4), col = static_cast<int>(i % 4);
        grid->addWidget(tile, row, col);
        tile->show();  // counted by the grid at once, for the frame's size below
        grid->setColumnStretch(col, 1);
        grid->setRowStretch(row, 1);
    }
    fit_tile_frame();
    // The keyboard focus goes back to where it was: the same button of the tile
    // now in the same place, or of the last tile.
    if (refocus_.first >= 0 && !view.empty()) {
        QWidget* tile = grid->itemAt(std::min(refocus_.first, grid->count() - 1))->widget();
        QWidget* target = tile->findChild<QWidget*>(refocus_.second);
        (target ? target : tile->findChild<QWidget*>("preset_label"))->setFocus();
    }
    refocus_ = {-1, {}};
}

QFrame* Voxtelle::make_tile(const std::string& text) {
    const QString full = QString::fromStdString(text);
    auto* tile = new QFrame(presets_scrollable_frame);
    tile->setObjectName("preset_tile");
    tile->setFrameStyle(QFrame::Box | QFrame::Plain);
    tile->setLineWidth(1);
    tile->setAccessibleName(full);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* label = new TileLabel(
        QString::fromStdString(wrap_text(text, 3, 20)),
        [this, text] { guarded("insert_text", [this, &text] { insert_text(text); }); },
        [this, text] { guarded("play_preset", [this, &text] { play_preset(text); }); });
    label->setObjectName("preset_label");
    label->setTextFormat(Qt::PlainText);  // a phrase's markup is its text
    label->setAccessibleName(full);
    label->setAccessibleDescription(
        "Click to put the phrase in the text area, double-click or press Enter to speak it");
    label->setFocusPolicy(Qt::StrongFocus);
    label->setAlignment(Qt::AlignCenter);
    auto* text_box = new QHBoxLayout;
    text_box->setContentsMargins(5, 5, 5, 5);
    text_box->addWidget(label);
    column->addLayout(text_box, 1);
    // The tile's buttons, in a row at its bottom right.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 2);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    column->addLayout(buttons);

    if (!flat_style_set_) {
        qApp->setStyleSheet(qApp->styleSheet() + kFlatStyle);
        flat_style_set_ = true;
    }
    return tile;
}

QPushButton* Voxtelle::add_tile_button(QFrame* tile, const char* glyph, const char* name, const QString& accessible,
                                       bool favourite) {
    auto* b = new QPushButton(QString::fromUtf8(glyph), tile);
    b->setObjectName(name);
    b->setProperty("favourite", favourite);
    b->setAccessibleName(accessible);
    set_button_style(b, "Flat.TButton");
    b->ensurePolished();  // measured in the style's font
    b->setFixedWidth(char_width(b, 2) + 8);
    auto* column = static_cast<QBoxLayout*>(tile->layout());
    static_cast<QBoxLayout*>(column->itemAt(column->count() - 1)->layout())->addLayout(with_side_margins(b, 2));
    return b;
}

QWidget* Voxtelle::make_preset_tile(size_t category, size_t phrase, const std::string& text, bool favourite) {
    const QString full = QString::fromStdString(text);
    QFrame* tile = make_tile(text);
    QPushButton* bin = add_tile_button(tile, kDelete, "delete_button", "Delete: " + full, favourite);
    QPushButton* heart = add_tile_button(tile, favourite ? kFavourite : kNotFavourite, "favourite_button",
                                         "Favourite: " + full, favourite);
    heart->setAccessibleDescription(favourite ? "A favourite; press to remove it from the favourites"
                                              : "Not a favourite; press to add it to the favourites");
    connect_command(bin, &QPushButton::clicked, "delete_preset",
                    [this, category, text] { delete_preset(presets[category], text); });
    connect_command(heart, &QPushButton::clicked, "toggle_favourite",
                    [this, category, phrase, built = presets_generation_] {
                        // A phrase removed since this tile was built (its save failed, so no
                        // rebuild followed) may have moved: show the list as it is instead.
                        if (built != presets_generation_) return refresh_presets_display();
                        toggle_favourite(presets[category]["phrases"][phrase]);
                    });
    return tile;
}

QWidget* Voxtelle::make_recent_tile(const std::string& text) {
    QFrame* tile = make_tile(text);
    const bool saved = vox::is_favourite_text(presets, text);
    QPushButton* heart = add_tile_button(tile, saved ? kFavourite : kNotFavourite, "favourite_button",
                                         "Favourite: " + QString::fromStdString(text), saved);
    heart->setAccessibleDescription(saved ? "A favourite preset" : "Press to save it as a favourite preset");
    connect_command(heart, &QPushButton::clicked, "save_recent_as_favourite",
                    [this, text] { save_recent_as_favourite(text); });
    return tile;
}

void Voxtelle::save_recent_as_favourite(const std::string& text) {
    if (vox::is_favourite_text(presets, text)) return;
    const std::string chosen = category_var.get();
    const std::string category = chosen == "Select Category" ? kSavedCategory : chosen;
    vox::save_favourite(presets, category, text);
    save_presets();
    if (category_menu->findText(QString::fromStdString(category)) < 0)
        category_menu->addItem(QString::fromStdString(category));
    populate_tabs();
    refresh_presets_display();
}

void Voxtelle::fit_tile_frame() {
    // As wide as the visible area (wider only when the tiles cannot shrink to
    // it), as high as the tiles need. The scroll region follows the frame's size.
    QLayout* grid = presets_scrollable_frame->layout();
    int width = std::max(grid->minimumSize().width(), presets_canvas->viewport()->width());
    int height = grid->hasHeightForWidth() ? grid->heightForWidth(width) : grid->sizeHint().height();
    presets_scrollable_frame->resize(width, height);
}

std::string Voxtelle::wrap_text(const std::string& text, int max_lines, int max_chars_per_line) {
    return vox::wrap_text(text, max_lines, max_chars_per_line);
}

void Voxtelle::insert_text(const std::string& text) { set_text_area(text); }

void Voxtelle::play_preset(const std::string& text) {
    insert_text(text);
    speak_from_window();
}
