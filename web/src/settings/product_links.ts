/** The product's web addresses, one set per interface language: configuration, not text to translate. */
import { currentLanguage, type LanguageCode } from "../state/language";

export interface ProductLinks {
  website: string;
  privacy: string;
  privacyUpdates: string;
  privacyChanges: string;
  changelog: string;
  download: string;
}

const LINKS: Record<LanguageCode, ProductLinks> = {
  en: {
    website: "https://mirelpad.app/",
    privacy: "https://mirelpad.app/privacy",
    privacyUpdates: "https://mirelpad.app/privacy#updates",
    privacyChanges: "https://mirelpad.app/privacy#changes",
    changelog: "https://mirelpad.app/changelog",
    download: "https://mirelpad.app/download",
  },
  de: {
    website: "https://mirelpad.app/de/",
    privacy: "https://mirelpad.app/de/privacy",
    privacyUpdates: "https://mirelpad.app/de/privacy#updates",
    privacyChanges: "https://mirelpad.app/de/privacy#changes",
    changelog: "https://mirelpad.app/de/changelog",
    download: "https://mirelpad.app/de/download",
  },
};

export function productLinks(language: LanguageCode = currentLanguage()): ProductLinks {
  return LINKS[language];
}
