import { createApp } from 'vue'
import App from './App.vue'
import { catalogue } from './i18n'
import './styles/theme.css'
import './styles/layout.css'
import './styles/reader.css'
import './styles/settings.css'
import './styles/homes.css'

createApp(App).use(catalogue).mount('#app')
