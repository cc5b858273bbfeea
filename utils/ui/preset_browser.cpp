// The preset browser: its section, the tab strip and the tile area, the
// debounced rebuilds of the tiles, and the wheel rules.
#include "ui/preset_browser.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <iostream>

#include "storage/presets.h"
#include "ui/button_style.h"
#include "ui/clickable_label.h"
#include "ui/event_hook.h"

using nlohmann::ordered_json;

namespace vox {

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

// The tab of the spoken history, after "Favourites".
const char* kRecentTab = "Recent";

// The width of `chars` characters of the widget's font.
int char_width(const QWidget* w, int chars) { return w->fontMetrics().horizontalAdvance('0') * chars; }

// A tile's label: 20 characters of its font wide by preference; narrower when
// four tiles must share a narrow row, its text then cut off at both edges.
class TileLabel : public ClickableLabel {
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

PresetBrowser::PresetBrowser(const ordered_json& presets, History history, Guard guard, QWidget* parent)
    : QWidget(parent), presets_(presets), history_(std::move(history)), guard_(guard) {
    setObjectName("presets_section");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    presets_button_ = new QPushButton(kCollapsed);
    presets_button_->setObjectName("presets_button");
    presets_button_->setAccessibleName("Presets");
    connect_command(presets_button_, &QPushButton::clicked, "toggle_presets", [this] { toggle(); });
    column->addWidget(presets_button_, 0, Qt::AlignLeft);
    presets_frame_ = new QFrame;
    presets_frame_->setObjectName("presets_frame");
    column->addWidget(presets_frame_);
    auto* section = new QVBoxLayout(presets_frame_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(0);
    section->addWidget(build_tab_strip());
    section->addWidget(build_tile_area());
    presets_frame_->hide();

    populate_tabs();
    enable_mouse_wheel_scrolling();
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    undo->setContext(Qt::WidgetWithChildrenShortcut);
    connect_command(undo, &QShortcut::activated, "undo_delete", [this] { emit undo_requested(); });
}

QWidget* PresetBrowser::build_tab_strip() {
    auto* tab_frame = new QWidget;
    tab_frame->setObjectName("tab_frame");
    auto* strip = new QHBoxLayout(tab_frame);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    strip->addLayout(
        with_side_margins(make_tab_arrow("\u25C0", "left_arrow", "Scroll tabs left", &PresetBrowser::scroll_left), 1));
    tabs_canvas_ = new QWidget;
    tabs_canvas_->setObjectName("tabs_canvas");
    tabs_canvas_->setFixedHeight(30);
    tabs_frame_inner_ = new QWidget(tabs_canvas_);
    tabs_frame_inner_->setObjectName("tabs_frame_inner");
    auto* tabs = new QHBoxLayout(tabs_frame_inner_);
    tabs->setContentsMargins(2, 0, 2, 0);  // 2 pixels free on either side of every tab
    tabs->setSpacing(4);
    tabs->setSizeConstraint(QLayout::SetFixedSize);
    strip->addWidget(tabs_canvas_, 1);
    strip->addLayout(with_side_margins(
        make_tab_arrow("\u25B6", "right_arrow", "Scroll tabs right", &PresetBrowser::scroll_right), 1));
    return tab_frame;
}

QPushButton* PresetBrowser::make_tab_arrow(const char* glyph, const char* name, const char* accessible,
                                           void (PresetBrowser::*command)()) {
    auto* b = new QPushButton(QString::fromUtf8(glyph));
    b->setObjectName(name);
    b->setAccessibleName(accessible);
    set_button_style(b, "Flat.TButton");
    b->setFixedWidth(char_width(b, 2) + 8);
    connect_command(b, &QPushButton::clicked, name, [this, command] { (this->*command)(); });
    return b;
}

QScrollArea* PresetBrowser::build_tile_area() {
    // The tile area scrolls vertically only; its grid frame sits at the top left
    // at the size its tiles need, at least as wide as the area.
    presets_canvas_ = new QScrollArea;
    presets_canvas_->setObjectName("presets_canvas");
    presets_canvas_->setAccessibleName("Preset phrases");
    presets_canvas_->setFixedHeight(250);
    presets_canvas_->setFrameShape(QFrame::NoFrame);
    presets_canvas_->setWidgetResizable(false);
    presets_canvas_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    presets_canvas_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    presets_scrollbar_ = presets_canvas_->verticalScrollBar();
    presets_scrollbar_->setObjectName("presets_scrollbar");
    presets_scrollable_frame_ = new QWidget;
    presets_scrollable_frame_->setObjectName("presets_scrollable_frame");
    auto* tiles = new QGridLayout(presets_scrollable_frame_);
    tiles->setContentsMargins(2, 2, 2, 2);
    tiles->setSpacing(4);
    presets_canvas_->setWidget(presets_scrollable_frame_);
    return presets_canvas_;
}

void PresetBrowser::toggle() {
    collapsed_ = !collapsed_;
    presets_frame_->setVisible(!collapsed_);
    presets_button_->setText(collapsed_ ? kCollapsed : kExpanded);
    if (!collapsed_) {
        emit opened();
        return;
    }
    layout()->activate();  // the section's least size no longer holds the frame, from now on
    emit closed();
}

void PresetBrowser::want_tiles() {
    if (tiles_wanted_) return;
    tiles_wanted_ = true;
    refresh();
}

void PresetBrowser::scroll_tabs(int units) {
    // A unit is a tenth of the visible width; the view has no bounds.
    tabs_view_x_ += units * (tabs_canvas_->width() / 10);
    tabs_frame_inner_->move(-tabs_view_x_, 0);
}

void PresetBrowser::scroll_tiles(int units) {
    presets_scrollbar_->setValue(presets_scrollbar_->value() + units * (presets_canvas_->height() / 10));
}

void PresetBrowser::scroll_left() { scroll_tabs(-5); }

void PresetBrowser::scroll_right() { scroll_tabs(5); }

void PresetBrowser::on_vertical_scroll(int button, int delta) { scroll_tiles(wheel_units(button, delta)); }

void PresetBrowser::on_horizontal_scroll(int button, int delta) { scroll_tabs(wheel_units(button, delta)); }

void PresetBrowser::enable_mouse_wheel_scrolling() {
    // While the pointer is over the tile area or the tab strip, every wheel event
    // of the application scrolls that one; elsewhere the section ignores the wheel.
    auto* hook = new EventHook(this, [this](QObject* watched, QEvent* e) {
        switch (e->type()) {
            case QEvent::Enter:
                if (watched == presets_canvas_) wheel_target_ = WheelTarget::Tiles;
                if (watched == tabs_canvas_) wheel_target_ = WheelTarget::Tabs;
                return false;
            case QEvent::Leave:
                if (watched == presets_canvas_ || watched == tabs_canvas_) wheel_target_ = WheelTarget::None;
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
    presets_canvas_->installEventFilter(hook);
    tabs_canvas_->installEventFilter(hook);
    qApp->installEventFilter(hook);
    // The width of the tile area when last shown, for the tiles' first size.
    auto* sizes = new EventHook(this, [this](QObject*, QEvent* e) {
        if (e->type() == QEvent::Resize && presets_canvas_->isVisible()) {
            tile_area_width_ = presets_canvas_->width();
            fit_tile_frame();
        }
        return false;
    });
    presets_canvas_->viewport()->installEventFilter(sizes);  // resized after the area itself
}

void PresetBrowser::populate_tabs() {
    bool had_focus = destroy_children(tabs_frame_inner_).first >= 0;
    auto* row = tabs_frame_inner_->layout();
    auto add_tab = [&](const std::string& name, const char* object_name, bool chosen, const char* what,
                       std::function<void()> command) {
        // "&&" shows an ampersand rather than marking a shortcut key.
        auto* tab = new QPushButton(QString::fromStdString(name).replace('&', "&&"), tabs_frame_inner_);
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
    for (const std::string& name : tab_names(presets_)) {
        add_tab(name, "preset_tab", !recent_shown_ && name == current_category_, "switch_category",
                [this, name] { switch_category(name); });
        // After the Favourites view (never a category's tab), the Recent tab: the browser's
        // own, chosen by recent_shown_, so that a category named "Recent" keeps its own tab.
        if (name != "Favourites") continue;
        QPushButton* recent =
            add_tab(kRecentTab, "recent_tab", recent_shown_, "show_recent", [this] { show_recent(); });
        recent->setAccessibleDescription("The texts spoken last, newest first");
    }
    tabs_frame_inner_->adjustSize();
    tabs_frame_inner_->move(-tabs_view_x_, 0);
    tabs_frame_inner_->show();
}

void PresetBrowser::switch_category(const std::string& category) {
    current_category_ = category;
    recent_shown_ = false;
    populate_tabs();
    refresh();
}

void PresetBrowser::show_recent() {
    recent_shown_ = true;
    populate_tabs();
    refresh();
}

void PresetBrowser::refresh() {
    auto focus = destroy_children(presets_scrollable_frame_);
    if (focus.first >= 0) refocus_ = focus;
    if (!tiles_wanted_) return;
    if (!refresh_handle_) {
        refresh_handle_ = new QTimer(this);
        refresh_handle_->setObjectName("refresh_handle");
        refresh_handle_->setSingleShot(true);
        connect_command(refresh_handle_, &QTimer::timeout, "_populate_presets", [this] { populate_presets(); });
    }
    refresh_handle_->start(100);  // a pending build is cancelled and rescheduled
}

void PresetBrowser::populate_presets() {
    if (QWidget* holder = parentWidget(); holder && holder->layout()) holder->layout()->activate();
    int preset_width = std::max(tile_area_width_ / 3, 150);
    std::cout << "preset width: " << preset_width << std::endl;
    std::vector<QWidget*> view;
    if (recent_shown_) {
        const std::vector<std::string> spoken = history_();
        for (auto it = spoken.rbegin(); it != spoken.rend(); ++it) view.push_back(make_recent_tile(*it));
    } else {
        for (const PhrasePlace& at : view_phrases(presets_, current_category_)) {
            const ordered_json& phrase = presets_[at.category]["phrases"][at.phrase];
            view.push_back(make_preset_tile(at.category, at.phrase, *phrase_text(phrase), is_favourite(phrase)));
        }
    }
    auto* grid = qobject_cast<QGridLayout*>(presets_scrollable_frame_->layout());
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
QFrame* PresetBrowser::make_tile(const std::string& text) {
    const QString full = QString::fromStdString(text);
    auto* tile = new QFrame(presets_scrollable_frame_);
    tile->setObjectName("preset_tile");
    tile->setFrameStyle(QFrame::Box | QFrame::Plain);
    tile->setLineWidth(1);
    tile->setAccessibleName(full);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* label = new TileLabel(
        QString::fromStdString(wrap_text(text, 3, 20)),
        [this, text] { guard_("insert_text", [this, &text] { emit insert_requested(text); }); },
        [this, text] { guard_("play_preset", [this, &text] { emit play_requested(text); }); });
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

QPushButton* PresetBrowser::add_tile_button(QFrame* tile, const char* glyph, const char* name,
                                            const QString& accessible, bool favourite) {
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

QWidget* PresetBrowser::make_preset_tile(std::size_t category, std::size_t phrase, const std::string& text,
                                         bool favourite) {
    const QString full = QString::fromStdString(text);
    QFrame* tile = make_tile(text);
    QPushButton* bin = add_tile_button(tile, kDelete, "delete_button", "Delete: " + full, favourite);
    QPushButton* heart = add_tile_button(tile, favourite ? kFavourite : kNotFavourite, "favourite_button",
                                         "Favourite: " + full, favourite);
    heart->setAccessibleDescription(favourite ? "A favourite; press to remove it from the favourites"
                                              : "Not a favourite; press to add it to the favourites");
    connect_command(bin, &QPushButton::clicked, "delete_preset",
                    [this, category, text] { emit delete_requested(category, text); });
    connect_command(heart, &QPushButton::clicked, "toggle_favourite", [this, category, phrase, built = generation_] {
        // A phrase removed since this tile was built (its save failed, so no
        // rebuild followed) may have moved: show the list as it is instead.
        if (built != generation_) return refresh();
        emit favourite_requested(category, phrase);
    });
    return tile;
}

QWidget* PresetBrowser::make_recent_tile(const std::string& text) {
    QFrame* tile = make_tile(text);
    const bool saved = is_favourite_text(presets_, text);
    QPushButton* bin =
        add_tile_button(tile, kDelete, "delete_button", "Remove from Recent: " + QString::fromStdString(text), saved);
    connect_command(bin, &QPushButton::clicked, "remove_recent", [this, text] { emit recent_delete_requested(text); });
    QPushButton* heart = add_tile_button(tile, saved ? kFavourite : kNotFavourite, "favourite_button",
                                         "Favourite: " + QString::fromStdString(text), saved);
    heart->setAccessibleDescription(saved ? "A favourite preset" : "Press to save it as a favourite preset");
    connect_command(heart, &QPushButton::clicked, "save_recent_as_favourite",
                    [this, text] { emit recent_favourite_requested(text); });
    return tile;
}

void PresetBrowser::fit_tile_frame() {
    // As wide as the visible area (wider only when the tiles cannot shrink to
    // it), as high as the tiles need. The scroll region follows the frame's size.
    QLayout* grid = presets_scrollable_frame_->layout();
    int width = std::max(grid->minimumSize().width(), presets_canvas_->viewport()->width());
    int height = grid->hasHeightForWidth() ? grid->heightForWidth(width) : grid->sizeHint().height();
    presets_scrollable_frame_->resize(width, height);
}

}  // namespace vox
