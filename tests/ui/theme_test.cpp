// The theme's values against the design's palette and type scale, the shipped fonts, and
// the toolkit's own Russian texts.
#include "qml_fixture.h"
#include "theme/fonts.h"
#include "theme/toolkit_translations.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace hv::test {
namespace {

// Reads theme values the way QML bindings see them: value() wraps an expression in a throwaway
// QtObject, lets the engine evaluate it and takes the result back as a QVariant. The tests build
// on that, naming a setting by its path below HvTheme and converting the result to a colour,
// number or font.
class ThemeTest : public QmlFixture {
 protected:
  QVariant value(const QString &expression) {
    // The expression replaces %1, so "HvTheme.radius.medium" becomes QtObject { readonly property
    // var v: HvTheme.radius.medium }.
    auto object =
        create(QStringLiteral("QtObject { readonly property var v: %1 }").arg(expression));
    // property() returns a copy, so the value outlives the object. If creation failed, the invalid
    // QVariant converts to 0 or to an invalid colour, and the caller's comparison fails instead of
    // crashing.
    return object ? object->property("v") : QVariant();
  }
  QColor color(const QString &expression) { return value(expression).value<QColor>(); }
};

TEST_F(ThemeTest, ColourRolesAreThePalette) {
  // Component colours are listed beside the roles they share: panel, glassPanel.color and
  // dialog.color must all be #12101C, so a component that drifts from the palette is caught by its
  // own row.
  const struct {
    const char *role;
    const char *rgb;
  } roles[] = {
      {"background", "#0B0714"},
      {"panel", "#12101C"},
      {"inputFill", "#0D0A18"},
      {"raised", "#171425"},
      {"primary", "#8B5CF6"},
      {"accent", "#EC4899"},
      {"error", "#F87171"},
      {"text", "#F5F3FF"},
      {"secondaryText", "#A5A7BD"},
      {"mutedText", "#73768C"},
      {"lightViolet", "#C4B5FD"},
      {"errorText", "#FECACA"},
      {"glassPanel.color", "#12101C"},
      {"textField.fill", "#0D0A18"},
      {"dialog.color", "#12101C"},
      {"snackBar.color", "#171425"},
  };
  for (const auto &role : roles) {
    const QColor actual = color(QStringLiteral("HvTheme.") + QLatin1String(role.role));
    // QColor equality includes alpha, and a six-digit hex colour is opaque, so a translucent value
    // with the right red, green and blue still fails.
    EXPECT_EQ(actual, QColor(QLatin1String(role.rgb)))
        << role.role << " is " << actual.name().toStdString();
  }
  // Lines and borders are white at 10 % opacity.
  for (const char *line :
       {"line", "glassPanel.borderColor", "textField.borderColor", "card.borderColor"}) {
    const QColor actual = color(QStringLiteral("HvTheme.") + QLatin1String(line));
    // The mask drops the top byte, which rgb() always reports as opaque; the real opacity is
    // checked separately through alphaF().
    EXPECT_EQ(actual.rgb() & 0xFFFFFF, 0xFFFFFFu) << line;
    // An eight-bit alpha cannot hold 0.10 exactly: 26/255 is about 0.102. The tolerance covers
    // that rounding, little more than one step of 1/255.
    EXPECT_NEAR(actual.alphaF(), 0.10, 0.005) << line;
  }
  const QColor indicator = color(QStringLiteral("HvTheme.navigationRail.indicatorColor"));
  // The indicator is the primary violet, #8B5CF6, made translucent; only red, green and blue are
  // compared here.
  EXPECT_EQ(indicator.rgb() & 0xFFFFFF, QColor(0x8B, 0x5C, 0xF6).rgb() & 0xFFFFFF);
  EXPECT_NEAR(indicator.alphaF(), 0.22, 0.005);
}

TEST_F(ThemeTest, RadiiAndSizes) {
  const struct {
    const char *setting;
    double expected;
  } settings[] = {
      {"glassPanel.radius", 20},
      {"glassPanel.borderWidth", 1},
      {"textField.radius", 14},
      {"textField.padding", 14},
      {"textField.focusBorderWidth", 1.2},
      {"textField.labelSize", 13},
      {"button.radius", 14},
      {"button.outlinedMinHeight", 44},
      {"bottomSheet.radius", 24},
      {"dialog.radius", 22},
      {"card.radius", 20},
      {"snackBar.radius", 14},
      {"toolTip.radius", 8},
      {"toolTip.textSize", 11},
      {"checkBox.radius", 5},
      {"radius.medium", 14},  // the error box
      {"radius.xlarge", 18},  // the empty-state box
      {"radius.small", 12},   // the compact rail's avatar
      {"radius.xsmall", 10},  // the member line's avatar
      {"navigationBar.labelSize", 11},
      {"navigationRail.labelSize", 12},
  };
  for (const auto &setting : settings) {
    EXPECT_DOUBLE_EQ(value(QStringLiteral("HvTheme.") + QLatin1String(setting.setting)).toDouble(),
                     setting.expected)
        << setting.setting;
  }
}

TEST_F(ThemeTest, HeadingsUseUnboundedAndBodyTextInter) {
  const struct {
    const char *style;
    const char *family;
    int weight;
    double letterSpacing;
  } styles[] = {
      {"displayLarge", "Unbounded", QFont::Bold, -1.6},
      {"headlineLarge", "Unbounded", QFont::Bold, -1.2},
      {"headlineMedium", "Unbounded", QFont::Bold, -1.0},
      {"titleLarge", "Unbounded", QFont::DemiBold, -0.4},
      {"appBarTitle", "Unbounded", QFont::DemiBold, -0.4},
      {"bodyMedium", "Inter", QFont::Normal, 0.25},
      {"labelSmall", "Inter", QFont::Medium, 0.5},
      {"sectionTitle", "Unbounded", QFont::Bold, -0.6},
      {"logoName", "Unbounded", QFont::Bold, -0.5},
  };
  for (const auto &style : styles) {
    const QFont font =
        value(QStringLiteral("HvTheme.") + QLatin1String(style.style)).value<QFont>();
    // family() is the name the style asks for, not the font the system found. Whether the name
    // resolves to a shipped font is checked in the Fonts test below.
    EXPECT_EQ(font.family(), QLatin1String(style.family)) << style.style;
    EXPECT_EQ(font.weight(), style.weight) << style.style;
    // QFont keeps letter spacing in 1/64 px.
    EXPECT_NEAR(font.letterSpacing(), style.letterSpacing, 1.0 / 64) << style.style;
  }
  EXPECT_EQ(value(QStringLiteral("HvTheme.appBarTitle.pixelSize")).toInt(), 18);
}

TEST(Fonts, ShippedFontsResolveWithCyrillicAndBecomeTheDefault) {
  // The test program's main() has already called registerFonts(), so this repeated call must
  // report success too.
  EXPECT_TRUE(registerFonts());
  const QStringList families = QFontDatabase::families();
  for (const char *family : {"Inter", "Unbounded", "Material Icons"}) {
    EXPECT_TRUE(families.contains(QLatin1String(family))) << family;
  }
  for (const auto &[family, weight] :
       {std::pair{"Inter", QFont::Normal}, std::pair{"Inter", QFont::DemiBold},
        std::pair{"Unbounded", QFont::Bold}, std::pair{"Unbounded", QFont::DemiBold}}) {
    QFont font(QString::fromLatin1(family));
    font.setWeight(weight);
    // QFontInfo describes the font actually matched. A missing family or weight would be replaced
    // by a fallback, which shows here as a different name or weight.
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), QLatin1String(family));
    EXPECT_EQ(info.weight(), weight) << family;
    EXPECT_TRUE(QFontMetricsF(font).inFont(QChar(u'Ж'))) << family << " lacks Cyrillic";
  }
  // Text that names no family takes the application font, so registration has to set it as well as
  // load the files.
  EXPECT_EQ(QGuiApplication::font().family(), QLatin1String("Inter"));
}

TEST_F(ThemeTest, ToolkitButtonsSpeakRussian) {
  // Installed before the box is created, so that its buttons take their texts from the Russian
  // catalogue. Without the catalogue the rest has nothing to check, hence the assertion.
  ASSERT_TRUE(installToolkitTranslations(QCoreApplication::instance()))
      << "Qt's Russian catalogues (qt6-translations-l10n) are missing";
  auto box =
      create(QStringLiteral("DialogButtonBox {\n"
                            "  standardButtons: DialogButtonBox.Ok | DialogButtonBox.Cancel\n"
                            "  function textOf(which) { return standardButton(which).text }\n"
                            "}"));
  ASSERT_TRUE(box);
  QVariant cancel;
  // A QML function with untyped parameters takes and returns QVariant, so both the argument and
  // the result must be passed as that type. If the call fails, cancel stays invalid and its empty
  // text fails the comparison below.
  QMetaObject::invokeMethod(box.get(), "textOf", Q_RETURN_ARG(QVariant, cancel),
                            Q_ARG(QVariant, QVariant(0x00400000)));  // Cancel
  EXPECT_EQ(cancel.toString(), QStringLiteral("Отмена"));
  // A default-constructed QLocale is the process-wide default, so this checks the locale that
  // number and date formatting falls back on, not just the button texts.
  EXPECT_EQ(QLocale().language(), QLocale::Russian);
}

}  // namespace
}  // namespace hv::test
