// The preset browser: its section, the tab strip, the search field and the tile
// area with the tiles in view, the debounced rebuilds of the view, and the wheel rules.
#include "ui/preset_browser.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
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

// The tiles: four to a row, 2 pixels from the area's edges and 4 apart, each with
// three lines of text 5 pixels inside its frame.
constexpr int kColumns = 4;
constexpr int kTileMargin = 2;
constexpr int kTileSpacing = 4;
constexpr int kTileLines = 3;
constexpr int kLabelMargin = 5;

// The width of `chars` characters of the widget's font.
int char_width(const QWidget* w, int chars) { return w->fontMetrics().horizontalAdvance('0') * chars; }

// A tile's label: three lines high, as wide as its tile lets it be.
class TileLabel : public ClickableLabel {
public:
    using ClickableLabel::ClickableLabel;
    QSize sizeHint() const override { return minimumSizeHint(); }
    QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing() * kTileLines}; }
};

// `text` in at most `lines` lines of `width` pixels, broken between words. Text
// that does not fit ends with an ellipsis after the last word that does; only a
// word wider than a line on its own is cut within it.
QString fit_to_lines(const QString& text, const QFontMetrics& fm, int width, int lines) {
    const QStringList words = text.simplified().split(' ', Qt::SkipEmptyParts);
    QStringList done;
    QString line;
    qsizetype next = 0;
    for (; next < words.size(); ++next) {
        const QString longer = line.isEmpty() ? words[next] : line + ' ' + words[next];
        if (line.isEmpty() || fm.horizontalAdvance(longer) <= width) {
            line = longer;
            continue;
        }
        if (done.size() == lines - 1) break;
        done << fm.elidedText(line, Qt::ElideRight, width);
        line = words[next];
    }
    if (next < words.size()) {
        const QString ellipsis = QString::fromUtf8("\u2026");
        while (line.contains(' ') && fm.horizontalAdvance(line + ellipsis) > width)
            line.truncate(line.lastIndexOf(' '));
        line = fm.horizontalAdvance(line + ellipsis) <= width ? line + ellipsis
                                                              : fm.elidedText(line + ellipsis, Qt::ElideRight, width);
    } else {
        line = fm.elidedText(line, Qt::ElideRight, width);
    }
    done << line;
    return done.join('\n');
}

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
    // On a tile's label the arrow keys go to the tile beside it, above it or below it.
    arrow_keys_ = new EventHook(this, [this](QObject* watched, QEvent* e) {
        if (e->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(e)->modifiers() != Qt::NoModifier) return false;
        long step = 0;
        switch (static_cast<QKeyEvent*>(e)->key()) {
            case Qt::Key_Left: step = -1; break;
            case Qt::Key_Right: step = 1; break;
            case Qt::Key_Up: step = -kColumns; break;
            case Qt::Key_Down: step = kColumns; break;
            default: return false;
        }
        for (const auto& [index, tile] : tiles_) {
            if (!tile->isAncestorOf(static_cast<QWidget*>(watched))) continue;
            const long target = static_cast<long>(index) + step;
            if (target >= 0 && target < static_cast<long>(view_size()))
                guard_("focus_tile", [this, target] { focus_tile(static_cast<std::size_t>(target)); });
            return true;
        }
        return false;
    });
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
    strip->addLayout(with_side_margins(build_search_field(), 2));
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

QLineEdit* PresetBrowser::build_search_field() {
    // Typing filters every category's phrases; Enter speaks the first found.
    search_ = new QLineEdit;
    search_->setObjectName("preset_search");
    search_->setPlaceholderText("Search phrases");
    search_->setAccessibleName("Search phrases");
    search_->setAccessibleDescription("Shows the phrases that hold the text; Enter speaks the first");
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(char_width(search_, 16));
    connect_command(search_, &QLineEdit::textChanged, "search_presets", [this] {
        to_top_ = true;
        refresh();
    });
    connect_command(search_, &QLineEdit::returnPressed, "play_first_found", [this] {
        if (search_->text().trimmed().isEmpty()) return;
        const std::vector<PhrasePlace> found = searched_phrases();
        if (found.empty()) return;
        emit play_requested(*phrase_text(presets_[found[0].category]["phrases"][found[0].phrase]));
    });
    return search_;
}

QScrollArea* PresetBrowser::build_tile_area() {
    // The tile area scrolls vertically only; its frame sits at the top left at the
    // size all the view's rows need, at least as wide as the area. The tiles in view
    // are made as it scrolls.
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
    presets_canvas_->setWidget(presets_scrollable_frame_);
    connect_command(presets_scrollbar_, &QScrollBar::valueChanged, "show_tiles_in_view",
                    [this] { show_tiles_in_view(); });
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
    rebuild_after(std::chrono::milliseconds(0));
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
        // Toggled, not clicked: a screen reader toggles a tab without clicking it.
        connect_command(tab, &QPushButton::toggled, what, std::move(command));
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
    to_top_ = true;
    populate_tabs();
    rebuild_after(std::chrono::milliseconds(0));
}

void PresetBrowser::show_recent() {
    recent_shown_ = true;
    to_top_ = true;  // the newest text first
    populate_tabs();
    rebuild_after(std::chrono::milliseconds(0));
}

void PresetBrowser::refresh() { rebuild_after(std::chrono::milliseconds(100)); }

void PresetBrowser::rebuild_after(std::chrono::milliseconds wait) {
    auto focus = take_tiles();
    if (focus.first >= 0) refocus_ = focus;
    if (!tiles_wanted_) return;
    if (!refresh_handle_) {
        refresh_handle_ = new QTimer(this);
        refresh_handle_->setObjectName("refresh_handle");
        refresh_handle_->setSingleShot(true);
        connect_command(refresh_handle_, &QTimer::timeout, "_populate_presets", [this] { populate_presets(); });
    }
    refresh_handle_->start(wait);  // a pending build is cancelled and rescheduled
}

std::vector<PhrasePlace> PresetBrowser::searched_phrases() const {
    const QString wanted = search_->text().trimmed();
    if (wanted.isEmpty()) return view_phrases(presets_, current_category_);
    std::vector<PhrasePlace> found;
    for (const PhrasePlace& at : view_phrases(presets_, "All"))
        if (QString::fromStdString(*phrase_text(presets_[at.category]["phrases"][at.phrase]))
                .contains(wanted, Qt::CaseInsensitive))
            found.push_back(at);
    return found;
}

void PresetBrowser::populate_presets() {
    if (QWidget* holder = parentWidget(); holder && holder->layout()) holder->layout()->activate();
    int preset_width = std::max(tile_area_width_ / 3, 150);
    std::cout << "preset width: " << preset_width << std::endl;
    take_tiles();
    recent_tiles_ = recent_shown_ && search_->text().trimmed().isEmpty();
    recent_view_.clear();
    phrase_view_.clear();
    if (recent_tiles_) {
        const std::vector<std::string> spoken = history_();
        recent_view_.assign(spoken.rbegin(), spoken.rend());
    } else {
        phrase_view_ = searched_phrases();
    }
    if (row_pitch_ == 0) {
        // Every tile has the height of three lines of text over its buttons.
        QFrame* probe = make_tile("");
        add_tile_button(probe, kDelete, "delete_button", {}, false);
        add_tile_button(probe, kNotFavourite, "favourite_button", {}, false);
        row_pitch_ = probe->minimumSizeHint().height() + kTileSpacing;
        least_tile_width_ = probe->minimumSizeHint().width();
        delete probe;
    }
    fit_tile_frame();
    if (to_top_) presets_scrollbar_->setValue(0);
    to_top_ = false;
    show_tiles_in_view();
    // The keyboard focus goes back to where it was: the same button of the tile
    // now in the same place, or of the last tile.
    if (refocus_.first >= 0 && view_size() > 0) {
        const std::size_t index = std::min<std::size_t>(refocus_.first, view_size() - 1);
        focus_tile(index);
        QWidget* tile = tiles_.at(index);
        QWidget* target = tile->findChild<QWidget*>(refocus_.second);
        (target ? target : tile->findChild<QWidget*>("preset_label"))->setFocus();
    }
    refocus_ = {-1, {}};
}

void PresetBrowser::show_tiles_in_view() {
    if (row_pitch_ == 0 || view_size() == 0) return;
    const int top = presets_scrollbar_->value();
    const int first_row = std::max(0, (top - kTileMargin) / row_pitch_ - 1);
    const int last_row = (top + presets_canvas_->viewport()->height()) / row_pitch_ + 1;
    const std::size_t first = static_cast<std::size_t>(first_row) * kColumns;
    const std::size_t end = std::min(view_size(), static_cast<std::size_t>(last_row + 1) * kColumns);
    QWidget* focused = QApplication::focusWidget();
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        QWidget* tile = it->second;
        if ((it->first >= first && it->first < end) || (focused && tile->isAncestorOf(focused))) {
            ++it;
            continue;
        }
        tile->hide();
        tile->setParent(nullptr);
        tile->deleteLater();
        it = tiles_.erase(it);
    }
    bool made = false;
    for (std::size_t i = first; i < end; ++i) {
        if (tiles_.count(i)) continue;
        QWidget* tile = make_view_tile(i);
        place_tile(i, tile);
        tile->show();
        tiles_[i] = tile;
        made = true;
    }
    if (!made) return;
    // Tab goes from tile to tile in the view's order, whichever was made first.
    QWidget* previous = nullptr;
    for (const auto& [index, tile] : tiles_) {
        for (QWidget* w : tile->findChildren<QWidget*>()) {
            if (!(w->focusPolicy() & Qt::TabFocus)) continue;
            if (previous) setTabOrder(previous, w);
            previous = w;
        }
    }
}

QWidget* PresetBrowser::make_view_tile(std::size_t index) {
    QWidget* tile = nullptr;
    if (recent_tiles_) {
        tile = make_recent_tile(recent_view_[index]);
    } else {
        const PhrasePlace& at = phrase_view_[index];
        const ordered_json& phrase = presets_[at.category]["phrases"][at.phrase];
        tile = make_preset_tile(at.category, at.phrase, *phrase_text(phrase), is_favourite(phrase));
    }
    tile->findChild<QWidget*>("preset_label")->installEventFilter(arrow_keys_);
    return tile;
}

void PresetBrowser::focus_tile(std::size_t index) {
    const int y = kTileMargin + static_cast<int>(index / kColumns) * row_pitch_;
    presets_canvas_->ensureVisible(0, y + row_pitch_ / 2, 0, row_pitch_ / 2);
    show_tiles_in_view();
    tiles_.at(index)->findChild<QWidget*>("preset_label")->setFocus();
}

int PresetBrowser::tile_width() const {
    const int free = presets_canvas_->viewport()->width() - 2 * kTileMargin - (kColumns - 1) * kTileSpacing;
    return std::max(least_tile_width_, free / kColumns);
}

void PresetBrowser::place_tile(std::size_t index, QWidget* tile) {
    const int row = static_cast<int>(index / kColumns), col = static_cast<int>(index % kColumns);
    const int width = tile_width();
    tile->setGeometry(kTileMargin + col * (width + kTileSpacing), kTileMargin + row * row_pitch_, width,
                      row_pitch_ - kTileSpacing);
    auto* label = tile->findChild<QLabel*>("preset_label");
    const int frame = static_cast<QFrame*>(tile)->frameWidth();
    label->setText(
        fit_to_lines(tile->accessibleName(), label->fontMetrics(), width - 2 * (frame + kLabelMargin), kTileLines));
}

std::pair<int, QString> PresetBrowser::take_tiles() {
    std::pair<int, QString> focus{-1, {}};
    QWidget* focused = QApplication::focusWidget();
    for (const auto& [index, tile] : tiles_) {
        if (focused && (tile == focused || tile->isAncestorOf(focused))) {
            focus = {static_cast<int>(index), focused->objectName()};
            focused->clearFocus();
        }
        tile->hide();
        tile->setParent(nullptr);
        tile->deleteLater();
    }
    tiles_.clear();
    return focus;
}

QFrame* PresetBrowser::make_tile(const std::string& text) {
    const QString full = QString::fromStdString(text);
    auto* tile = new QFrame(presets_scrollable_frame_);
    tile->setObjectName("preset_tile");
    tile->setFrameStyle(QFrame::Box | QFrame::Plain);
    tile->setLineWidth(1);
    tile->setAccessibleName(full);
    tile->setToolTip(full);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* label = new TileLabel(
        full,  // fitted to the tile's width once the tile has its place
        [this, text] { guard_("insert_text", [this, &text] { emit insert_requested(text); }); },
        [this, text] { guard_("play_preset", [this, &text] { emit play_requested(text); }); });
    label->setObjectName("preset_label");
    label->setTextFormat(Qt::PlainText);  // a phrase's markup is its text
    label->setAccessibleName(full);
    label->setToolTip(full);
    label->setAccessibleDescription(
        "Click to put the phrase in the text area, double-click or press Enter to speak it");
    label->setFocusPolicy(Qt::StrongFocus);
    label->setAlignment(Qt::AlignCenter);
    auto* text_box = new QHBoxLayout;
    text_box->setContentsMargins(kLabelMargin, kLabelMargin, kLabelMargin, kLabelMargin);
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
        add_tile_button(tile, kDelete, "delete_button", "Remove from Recent: " + QString::fromStdString(text), false);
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
    // it), as high as all the rows of the view. The scroll region follows the frame's size.
    if (row_pitch_ == 0) return;
    const int rows = static_cast<int>((view_size() + kColumns - 1) / kColumns);
    const int width = std::max(2 * kTileMargin + kColumns * tile_width() + (kColumns - 1) * kTileSpacing,
                               presets_canvas_->viewport()->width());
    presets_scrollable_frame_->resize(width, rows == 0 ? 0 : 2 * kTileMargin + rows * row_pitch_ - kTileSpacing);
    for (const auto& [index, tile] : tiles_) place_tile(index, tile);
    show_tiles_in_view();
}

}  // namespace vox
