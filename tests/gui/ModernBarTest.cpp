// The flat bar: layout of both styles, AutoSize with anchors, hit testing, hover, clicks on the
// navigation and command bars, keyboard access, the logo's place, the badge and what screen readers
// see. Pixels are read from the bar rendered into an image.
#include "GuiTestSupport.h"

#include "base/Exceptions.h"
#include "gui/ModernBar.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

namespace {

QImage SolidImage(int W, int H, QColor Colour) {
  QImage I(W, H, QImage::Format_ARGB32);
  I.fill(Colour);
  return I;
}

void SendMouse(QWidget* W, QEvent::Type Type, QPoint Pos, Qt::MouseButton Button = Qt::LeftButton) {
  const Qt::MouseButtons Held = Type == QEvent::MouseButtonRelease || Type == QEvent::MouseMove ? Qt::NoButton : Button;
  QMouseEvent E(Type, QPointF(Pos), W->mapToGlobal(QPointF(Pos)), Type == QEvent::MouseMove ? Qt::NoButton : Button,
                Held, Qt::NoModifier);
  QApplication::sendEvent(W, &E);
}

void Click(QWidget* W, QPoint Pos) {
  SendMouse(W, QEvent::MouseButtonPress, Pos);
  SendMouse(W, QEvent::MouseButtonRelease, Pos);
}

void Key(QWidget* W, int KeyCode, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
  QKeyEvent Press(QEvent::KeyPress, KeyCode, Mods);
  QApplication::sendEvent(W, &Press);
  QKeyEvent Release(QEvent::KeyRelease, KeyCode, Mods);
  QApplication::sendEvent(W, &Release);
}

// A navigation bar as the main window makes it, with three buttons that count their clicks.
struct TNavBar {
  QWidget Window;
  TModernBar* Bar;
  std::vector<TModernBarButton*> Buttons;
  std::vector<int> Clicks = std::vector<int>(3, 0);

  TNavBar() : Bar(new TModernBar(&Window)) {
    Bar->SetStyle(QStringLiteral("BrinmoorTop"));
    Bar->setGeometry(0, 5, 800, 88);
    Bar->SetParentAligned(true);
    for (int I = 0; I < 3; ++I)
      Buttons.push_back(Bar->AddButton(QStringLiteral("Item %1").arg(I), SolidImage(48, 48, Qt::white),
                                       [this, I](TModernBarItem*) { ++Clicks[static_cast<size_t>(I)]; }));
    Window.resize(800, 100);
  }
  QPoint Centre(int I) const { return Bar->ItemRect(Buttons[static_cast<size_t>(I)]).center(); }
};

TEST(ModernBarTest, StylesGiveTheirButtonWidthsAndStartPositions) {
  struct TCase {
    const char* Style;
    int Height;
    int ButtonWidth;
    int FirstLeft;
    int StripHeight;
  };
  const TCase Cases[] = {
      {"BrinmoorTop", 88, 76, 32, 8},
      {"BrinmoorButtonsLeft", 73, 69, 0, 0},
      // Packed against the right margin of 45 in a bar 400 wide: 400 - 45 - 2 x 69.
      {"BrinmoorButtons", 73, 69, 400 - 45 - 138, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Style);
    TModernBar Bar;
    Bar.SetStyle(QString::fromLatin1(C.Style));
    Bar.resize(400, C.Height);
    auto* A = Bar.AddButton(QStringLiteral("A"), QImage(), nullptr);
    auto* B = Bar.AddButton(QStringLiteral("B"), QImage(), nullptr);
    EXPECT_EQ(Bar.FocusBarHeight(), C.StripHeight);
    EXPECT_EQ(A->Width(), C.ButtonWidth);
    EXPECT_EQ(Bar.ItemRect(A), QRect(C.FirstLeft, 0, C.ButtonWidth, C.Height - C.StripHeight));
    EXPECT_EQ(Bar.ItemRect(B).left(), C.FirstLeft + C.ButtonWidth);
  }
}

TEST(ModernBarTest, StyleSettingsAndUnknownNames) {
  TModernBar Bar;
  Bar.SetStyle(QStringLiteral("BrinmoorButtons"));
  EXPECT_EQ(Bar.FBackColor, QColor(228, 228, 228));
  EXPECT_EQ(Bar.FFocussedColor, QColor(202, 202, 202));
  EXPECT_EQ(Bar.FActiveColor, QColor(78, 137, 200));
  EXPECT_EQ(Bar.FFontDefaultColor, QColor(127, 127, 127));
  EXPECT_EQ(Bar.FFontDisabledColor, QColor(179, 179, 179));
  EXPECT_EQ(Bar.FNumberBackColor, QColor(229, 35, 34));
  EXPECT_EQ(Bar.FFont.pixelSize(), 12);
  EXPECT_EQ(Bar.RightMargin(), 45);
  EXPECT_TRUE(Bar.Flags().Contains(mbfAutoResetActive));
  EXPECT_TRUE(Bar.Flags().Contains(mbfAlignRight));

  // A factory of another button class; any style puts the plain class back.
  struct TTaggedButton : TModernBarButton {
    using TModernBarButton::TModernBarButton;
  };
  Bar.SetButtonClass([](TModernBar* Owner) { return std::make_unique<TTaggedButton>(Owner); });
  Bar.SetStyle(QStringLiteral("NoSuchStyle"));
  EXPECT_EQ(Bar.FBackColor, QColor(228, 228, 228));
  EXPECT_TRUE(Bar.Flags().Contains(mbfAlignRight));
  EXPECT_EQ(dynamic_cast<TTaggedButton*>(Bar.AddButton(QStringLiteral("x"), QImage(), nullptr)), nullptr);

  Bar.SetStyle(QStringLiteral("BrinmoorTop"));
  EXPECT_EQ(Bar.FBackColor, QColor(0, 88, 122));
  EXPECT_EQ(Bar.FFocussedColor, QColor(0, 111, 144));
  EXPECT_EQ(Bar.FActiveColor, QColor(18, 141, 205));
  EXPECT_EQ(Bar.FFontDisabledColor, QColor(117, 151, 172));
  EXPECT_EQ(Bar.FFont.pixelSize(), 14);
  EXPECT_EQ(Bar.LeftMargin(), 32);
  EXPECT_EQ(Bar.Flags(), TModernBarFlags{});
}

TEST(ModernBarTest, ItemIndexOutOfRangeRaises) {
  TModernBar Bar;
  Bar.AddButton(QStringLiteral("A"), QImage(), nullptr);
  EXPECT_NO_THROW(Bar.GetItem(0));
  for (int Index : {-1, 1}) {
    try {
      Bar.GetItem(Index);
      ADD_FAILURE() << Index;
    } catch (const ERangeError& E) {
      EXPECT_STREQ(E.what(), "Item Index out of range");
    }
  }
}

TEST(ModernBarTest, RightAnchoredCommandBarShrinksToItsButtonsAndKeepsItsRightEdge) {
  QWidget Panel;
  Panel.resize(700, 73);
  // A hidden widget gets its resize events only when shown.
  Panel.show();
  auto* Bar = new TModernBar(&Panel);
  Bar->SetStyle(QStringLiteral("BrinmoorButtons"));
  Bar->setGeometry(700 - 528, 0, 528, 73);
  Bar->SetAnchors(false, true);
  auto* Save = Bar->AddButton(QStringLiteral("Save"), QImage(), nullptr);
  Bar->AddButton(QStringLiteral("Undo"), QImage(), nullptr);
  Save->SetVisible(true);
  EXPECT_EQ(Bar->width(), 45 + 2 * 69);
  EXPECT_EQ(Bar->x() + Bar->width(), 700);
  Save->SetVisible(false);
  EXPECT_EQ(Bar->width(), 114);
  EXPECT_EQ(Bar->x() + Bar->width(), 700);
  // The panel grows: the bar keeps its distance to the right edge.
  Panel.resize(900, 73);
  EXPECT_EQ(Bar->x() + Bar->width(), 900);

  // Anchored left, it keeps its left edge and counts the left margin.
  TModernBar Left(&Panel);
  Left.SetStyle(QStringLiteral("BrinmoorButtonsLeft"));
  Left.setGeometry(45, 0, 528, 73);
  Left.AddButton(QStringLiteral("A"), QImage(), nullptr)->SetEnabled(true);
  EXPECT_EQ(Left.geometry(), QRect(45, 0, 69, 73));
}

TEST(ModernBarTest, HitTestingSkipsDisabledAndHiddenItems) {
  TNavBar Nav;
  TModernBar& Bar = *Nav.Bar;
  EXPECT_EQ(Bar.ItemAt(QPoint(31, 40)), nullptr); // the left margin
  EXPECT_EQ(Bar.ItemAt(QPoint(32, 0)), Nav.Buttons[0]);
  EXPECT_EQ(Bar.ItemAt(QPoint(32 + 75, 79)), Nav.Buttons[0]);
  EXPECT_EQ(Bar.ItemAt(QPoint(32 + 76, 40)), Nav.Buttons[1]);
  EXPECT_EQ(Bar.ItemAt(QPoint(40, 80)), nullptr); // the focus strip
  Nav.Buttons[1]->SetEnabled(false);
  EXPECT_EQ(Bar.ItemAt(QPoint(32 + 76, 40)), nullptr);
  // A hidden item takes no room: the third moves into its place.
  Nav.Buttons[1]->SetEnabled(true);
  Nav.Buttons[1]->SetVisible(false);
  EXPECT_EQ(Bar.ItemAt(QPoint(32 + 76, 40)), Nav.Buttons[2]);
  EXPECT_TRUE(Bar.ItemRect(Nav.Buttons[1]).isEmpty());
}

TEST(ModernBarTest, NavigationClickSelectsAndCommandClickDoesNot) {
  TNavBar Nav;
  SendMouse(Nav.Bar, QEvent::MouseMove, Nav.Centre(1));
  EXPECT_EQ(Nav.Bar->HotItem(), Nav.Buttons[1]);
  Click(Nav.Bar, Nav.Centre(1));
  EXPECT_EQ(Nav.Clicks, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(Nav.Bar->ActiveItem(), Nav.Buttons[1]);
  // Setting the selected item again changes nothing; clearing it works.
  Nav.Bar->SetActiveItem(Nav.Buttons[1]);
  EXPECT_EQ(Nav.Bar->ActiveItem(), Nav.Buttons[1]);
  SendMouse(Nav.Bar, QEvent::Leave, QPoint());
  QEvent Leave(QEvent::Leave);
  QApplication::sendEvent(Nav.Bar, &Leave);
  EXPECT_EQ(Nav.Bar->HotItem(), nullptr);

  QWidget Panel;
  TModernBar Bar(&Panel);
  Bar.SetStyle(QStringLiteral("BrinmoorButtonsLeft"));
  Bar.resize(300, 73);
  TModernBarItem* SelectedDuringClick = nullptr;
  TModernBarButton* Save = Bar.AddButton(QStringLiteral("Save"), QImage(), [&](TModernBarItem* Sender) {
    SelectedDuringClick = Sender->Owner()->ActiveItem();
  });
  Click(&Bar, Bar.ItemRect(Save).center());
  EXPECT_EQ(SelectedDuringClick, Save);
  EXPECT_EQ(Bar.ActiveItem(), nullptr);
}

TEST(ModernBarTest, ClicksThatDoNotCountActivateNothing) {
  TNavBar Nav;
  // Pressed on one button, released on another.
  SendMouse(Nav.Bar, QEvent::MouseButtonPress, Nav.Centre(0));
  SendMouse(Nav.Bar, QEvent::MouseButtonRelease, Nav.Centre(1));
  // The right button.
  SendMouse(Nav.Bar, QEvent::MouseButtonPress, Nav.Centre(2), Qt::RightButton);
  SendMouse(Nav.Bar, QEvent::MouseButtonRelease, Nav.Centre(2), Qt::RightButton);
  // A disabled button is neither hot nor clickable.
  Nav.Buttons[2]->SetEnabled(false);
  SendMouse(Nav.Bar, QEvent::MouseMove, Nav.Centre(2));
  EXPECT_EQ(Nav.Bar->HotItem(), nullptr);
  Click(Nav.Bar, Nav.Centre(2));
  EXPECT_EQ(Nav.Clicks, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Nav.Bar->ActiveItem(), nullptr);
}

TEST(ModernBarTest, HandlerOfAnOwnerThatIsGoneIsNotRun) {
  TModernBar Bar;
  Bar.SetStyle(QStringLiteral("BrinmoorButtonsLeft"));
  Bar.resize(200, 73);
  int Runs = 0;
  auto Owner = std::make_unique<QObject>();
  auto* Button = Bar.AddButton(QStringLiteral("A"), QImage(), [&](TModernBarItem*) { ++Runs; }, Owner.get());
  Bar.Activate(Button);
  Owner.reset();
  Bar.Activate(Button);
  EXPECT_EQ(Runs, 1);
}

TEST(ModernBarTest, KeyboardWalksTheItemsAndPressesThem) {
  TNavBar Nav;
  auto* Layout = new QVBoxLayout(&Nav.Window);
  auto* Before = new QLineEdit(&Nav.Window);
  auto* After = new QLineEdit(&Nav.Window);
  Layout->addWidget(Before);
  Layout->addWidget(Nav.Bar);
  Layout->addWidget(After);
  QWidget::setTabOrder(Before, Nav.Bar);
  QWidget::setTabOrder(Nav.Bar, After);
  Nav.Buttons[1]->SetEnabled(false);
  Nav.Window.show();
  QApplication::setActiveWindow(&Nav.Window);
  ASSERT_TRUE(PumpUntil([&] { return Nav.Window.isActiveWindow(); }));
  Before->setFocus(Qt::OtherFocusReason);

  Key(Before, Qt::Key_Tab);
  ASSERT_TRUE(Nav.Bar->hasFocus());
  EXPECT_EQ(Nav.Bar->FocusItem(), Nav.Buttons[0]);
  Key(Nav.Bar, Qt::Key_Right); // over the disabled one
  EXPECT_EQ(Nav.Bar->FocusItem(), Nav.Buttons[2]);
  Key(Nav.Bar, Qt::Key_Right); // stays at the end
  EXPECT_EQ(Nav.Bar->FocusItem(), Nav.Buttons[2]);
  Key(Nav.Bar, Qt::Key_Return);
  EXPECT_EQ(Nav.Bar->ActiveItem(), Nav.Buttons[2]);
  Key(Nav.Bar, Qt::Key_Left);
  EXPECT_EQ(Nav.Bar->FocusItem(), Nav.Buttons[0]);
  Key(Nav.Bar, Qt::Key_Space);
  EXPECT_EQ(Nav.Clicks, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(Nav.Bar->ActiveItem(), Nav.Buttons[0]);

  // Tab walks the items, then leaves the bar; Shift+Tab comes back in at the last item.
  Key(Nav.Bar, Qt::Key_Tab);
  EXPECT_EQ(Nav.Bar->FocusItem(), Nav.Buttons[2]);
  EXPECT_TRUE(Nav.Bar->hasFocus());
  Key(Nav.Bar, Qt::Key_Tab);
  EXPECT_TRUE(After->hasFocus());
  Key(After, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(Nav.Bar->hasFocus());
  EXPECT_EQ(Nav.Bar->FocusItem(), Nav.Buttons[2]);
}

TEST(ModernBarTest, ScreenReadersSeeNamedButtonsWithTheirStates) {
  TNavBar Nav;
  Nav.Buttons[0]->SetCaption(QStringLiteral("Two\r\nlines"));
  Nav.Buttons[1]->SetEnabled(false);
  Nav.Bar->SetActiveItem(Nav.Buttons[2]);
  QAccessibleInterface* Bar = QAccessible::queryAccessibleInterface(Nav.Bar);
  ASSERT_NE(Bar, nullptr);
  EXPECT_EQ(Bar->role(), QAccessible::ToolBar);
  ASSERT_EQ(Bar->childCount(), 3);
  QAccessibleInterface* First = Bar->child(0);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->role(), QAccessible::Button);
  EXPECT_EQ(First->text(QAccessible::Name), QStringLiteral("Two lines"));
  EXPECT_EQ(Bar->indexOfChild(First), 0);
  EXPECT_EQ(Bar->child(0), First); // the same interface every time
  EXPECT_TRUE(Bar->child(1)->state().disabled);
  EXPECT_TRUE(Bar->child(2)->state().checked);
  EXPECT_FALSE(Bar->child(0)->state().checked);
  QAccessibleActionInterface* Press = First->actionInterface();
  ASSERT_NE(Press, nullptr);
  Press->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(Nav.Clicks[0], 1);
  EXPECT_EQ(Nav.Bar->ActiveItem(), Nav.Buttons[0]);
}

TEST(ModernBarTest, PaintingUsesTheStateColours) {
  TNavBar Nav;
  Nav.Bar->SetActiveItem(Nav.Buttons[0]);
  SendMouse(Nav.Bar, QEvent::MouseMove, Nav.Centre(1));
  Nav.Buttons[2]->SetEnabled(false);
  const QImage Out = RenderWidget(*Nav.Bar);
  // Corners of each button lie outside icon and caption.
  EXPECT_EQ(QColor(Out.pixel(33, 1)), QColor(18, 141, 205));         // selected
  EXPECT_EQ(QColor(Out.pixel(32 + 76 + 1, 1)), QColor(0, 111, 144)); // hot
  EXPECT_EQ(QColor(Out.pixel(32 + 152 + 1, 1)), QColor(0, 88, 122)); // disabled
  EXPECT_EQ(QColor(Out.pixel(5, 40)), QColor(0, 88, 122));           // background
  EXPECT_EQ(QColor(Out.pixel(5, 84)), QColor(18, 141, 205));         // focus strip
  // The icon is drawn at ((76 - 48) / 2, that - 3) within its button.
  EXPECT_EQ(QColor(Out.pixel(32 + 14, 11)), QColor(Qt::white));
  EXPECT_EQ(QColor(Out.pixel(32 + 13, 11)), QColor(18, 141, 205));
}

TEST(ModernBarTest, ButtonImagesFollowTheState) {
  TModernBar Bar;
  const QImage Normal = SolidImage(4, 4, Qt::red), Disabled = SolidImage(4, 4, Qt::gray),
               Pressed = SolidImage(4, 4, Qt::white);
  auto* Button = Bar.AddButton(QStringLiteral("A"), Normal, nullptr);
  EXPECT_EQ(Button->ImageFor({mifSelected}), Normal); // no pressed image yet
  Button->SetImageDisabled(Disabled);
  Button->SetImagePressed(Pressed);
  EXPECT_EQ(Button->ImageFor({}), Normal);
  EXPECT_EQ(Button->ImageFor({mifHot}), Normal);
  EXPECT_EQ(Button->ImageFor({mifDisabled}), Disabled);
  EXPECT_EQ(Button->ImageFor({mifSelected}), Pressed);
  // The pressed image wins over the disabled one.
  EXPECT_EQ(Button->ImageFor({mifSelected, mifDisabled}), Pressed);
  Button->SetEnabled(false);
  EXPECT_EQ(Button->ImageFor({}), Disabled);
}

TEST(ModernBarTest, LogoTakesTheFreeSpaceOrIsLeftOut) {
  TNavBar Nav; // items from 32 to 260
  Nav.Bar->SetRightMargin(36);
  Nav.Bar->SetLogo(SolidImage(200, 40, Qt::white));
  // Right-aligned against the right margin, centred in the item area.
  EXPECT_EQ(Nav.Bar->LogoRect(), QRect(800 - 36 - 200, 20, 200, 40));
  // Too wide for the room after the items: not drawn at all.
  Nav.Bar->SetLogo(SolidImage(500, 40, Qt::white));
  EXPECT_TRUE(Nav.Bar->LogoRect().isEmpty());
  Nav.Bar->SetLogoXPos(10);
  EXPECT_EQ(Nav.Bar->LogoRect().topLeft(), QPoint(10, 20));

  // Items packed to the right: the logo goes to the left margin when there is room.
  TModernBar Right;
  Right.SetStyle(QStringLiteral("BrinmoorButtons"));
  Right.resize(400, 73);
  Right.AddButton(QStringLiteral("A"), QImage(), nullptr);
  Right.SetLogo(SolidImage(100, 33, Qt::white));
  EXPECT_EQ(Right.LogoRect(), QRect(0, 20, 100, 33));
  Right.SetLogo(SolidImage(300, 33, Qt::white));
  EXPECT_TRUE(Right.LogoRect().isEmpty());
}

TEST(ModernBarTest, NumberBadgeDrawsAnEllipseOrTheNumberImage) {
  TNavBar Nav;
  Nav.Buttons[0]->SetImage(QImage());
  Nav.Buttons[0]->SetNumberOverlay(3);
  QImage Out = RenderWidget(*Nav.Bar);
  // The top-right ninth of the button (x 32+50 .. 32+76, y 0 .. 26) holds the red ellipse.
  EXPECT_EQ(QColor(Out.pixel(32 + 63, 4)), QColor(229, 35, 34));
  // With a number image, that image is drawn like an icon instead.
  Nav.Bar->SetNumberImage(SolidImage(64, 64, QColor(0, 200, 0)));
  Out = RenderWidget(*Nav.Bar);
  EXPECT_EQ(QColor(Out.pixel(32 + 6 + 1, 3 + 1)), QColor(0, 200, 0));
  Nav.Buttons[0]->SetNumberOverlay(0);
  Out = RenderWidget(*Nav.Bar);
  EXPECT_EQ(QColor(Out.pixel(32 + 6 + 1, 3 + 1)), QColor(0, 88, 122));
}

} // namespace
