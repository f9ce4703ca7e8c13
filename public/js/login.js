// The login page in the dashboard's language, chosen the same way from the browser's preferred
// languages. Without scripts the page shows both languages at once.
import { applyTexts } from './i18n.js';

applyTexts();
